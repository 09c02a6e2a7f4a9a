// Application log: the file's UTF-8 signature, millisecond stamps, tab indentation, open lines,
// CR LF handling, the switch that creates no file, and the last error.

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FileTestSupport.h"
#include "LogFile.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnLogWin.h"
#include "QnSystemWin.h"

namespace {

using testlog::ReadLog;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log_TerminateFile();
    SetLogOutputEnabled(1);
    ASSERT_EQ(0, Log_InitializeFile());
  }
  void TearDown() override { Log_TerminateFile(); }
};

TEST_F(LogTest, SignatureStampsIndentAndOpenLines) {
  Log_AddUtf16(u"start\n");
  Log_IncreaseIndent();
  Log_IncreaseIndent();
  Log_AddWide(L"indented\n");
  Log_DecreaseIndent();
  Log_DecreaseIndent();
  Log_DecreaseIndent();  // never below 0
  Log_AddText("one ");
  Log_AddSjis("\x82\xA0");  // あ in code page 932
  Log_AddUtf16(u"\n");
  Log_PrintfUtf16(u"%d-%s", 7, u"ハンドル");
  std::string log = ReadLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ("\xEF\xBB\xBF", log.substr(0, 3));
  std::regex lines("^\\d+:start\r\n\\d+:\t\tindented\r\n\\d+:one \xE3\x81\x82\r\n\\d+:7-\xE3\x83\x8F\xE3\x83\xB3\xE3\x83\x89\xE3\x83\xAB\r\n$");
  EXPECT_TRUE(std::regex_match(log.substr(3), lines)) << log;
}

TEST_F(LogTest, LineFeedsAfterACarriageReturnAreKeptAsTheyAre) {
  Log_AddWide(L"a\r\nb\nc\n");
  EXPECT_TRUE(std::regex_match(ReadLog().substr(3), std::regex("^\\d+:a\r\nb\nc\n$"))) << ReadLog();
}

TEST_F(LogTest, StampsCountMillisecondsFromTheStart) {
  Sleep(120);
  Log_AddWide(L"later\n");
  std::smatch match;
  std::string log = ReadLog().substr(3);
  ASSERT_TRUE(std::regex_search(log, match, std::regex("^(\\d+):later")));
  int ms = std::stoi(match[1]);
  EXPECT_GE(ms, 100);
  EXPECT_LT(ms, 5000);
}

TEST_F(LogTest, LongLinesAreWrittenWhole) {
  std::wstring text(5000, L'x');
  text += L"\n";
  EXPECT_EQ(0, Log_AddWide(text.c_str()));
  std::string log = ReadLog();
  EXPECT_NE(std::string::npos, log.find(std::string(5000, 'x') + "\r\n"));
}

// Narrow printf lines are Shift-JIS in their format and their %s arguments, with a line break added.
TEST_F(LogTest, ShiftJisPrintfLinesReadAsTheirCharacters) {
  // "エラー %d %s" with "あ" and 7.
  Log_PrintfSjis("\x83\x47\x83\x89\x81\x5B %d %s", 7, "\x82\xA0");
  Log_PrintfSjis("%03d|%-3s|", 5, "ab");
  std::string log = ReadLog().substr(3);
  std::regex lines("^\\d+:\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC 7 \xE3\x81\x82\r\n\\d+:005\\|ab \\|\r\n$");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;
  EXPECT_EQ(-1, Log_PrintfSjis(nullptr));
}

// The back end's append: the file is created when missing, the text goes on its end in UTF-8, and a
// file that cannot be opened is no failure.
TEST(LogBackEnd, AppendTextAddsUtf8ToTheEndOfTheFile) {
  filetest::ScratchDir dir("log_append");
  const std::wstring path = dir.wide(std::string("appended.txt"));
  EXPECT_EQ(0, LogWin_AppendText(path.c_str(), L"abc"));
  EXPECT_EQ(0, LogWin_AppendText(path.c_str(), L"\x30CF\xD83D\xDE00\r\n"));
  EXPECT_EQ(0, LogWin_AppendText(path.c_str(), L""));
  EXPECT_EQ("abc" + testlog::Utf8(u"\x30CF\xD83D\xDE00\r\n"), filebytes::ReadText(dir.path() / "appended.txt"));
  const std::wstring nowhere = dir.wide(std::string("no_folder\\appended.txt"));
  EXPECT_EQ(0, LogWin_AppendText(nowhere.c_str(), L"lost"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(nowhere.c_str()));
}

TEST(LogSwitch, OffCreatesNoFileButRecordsTheLastError) {
  Log_TerminateFile();
  DeleteFileW(L"Log.txt");
  SetLogOutputEnabled(0);
  EXPECT_EQ(-1, Log_AddUtf16WithError(0x01010002, u"failure"));
  EXPECT_EQ(0, Log_AddWide(L"quiet\n"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"Log.txt"));
  EXPECT_EQ(0x01010002, GetLastErrorCode());
  EXPECT_STREQ(L"failure", GetLastErrorText());
  SetLastErrorInfo(5, nullptr);
  EXPECT_STREQ(L"", GetLastErrorText());
  SetLogOutputEnabled(1);
}

// The log's folder is the file layer's current directory when the log first needs it: with a caller's
// file table installed, the folder its GetDir answers, not the process's current folder.
TEST(LogFolder, IsTheFileLayersCurrentDirectory) {
  const childprocess::Result result = childprocess::Run("DISABLED_LogFolderChild.*", "log_folder");
  EXPECT_TRUE(childprocess::Passed(result)) << result.Output;
  const std::filesystem::path folder = childprocess::Root() / "child_log_folder";
  EXPECT_TRUE(std::regex_search(ReadLog(folder / "elsewhere"), std::regex("^\xEF\xBB\xBF\\d+:through the table\r\n$")))
      << ReadLog(folder / "elsewhere");
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder / "Log.txt").wstring().c_str()));
}

// A caller's narrow table of which only the current directory is asked.
std::string g_TableFolder;
int TableGetDir(char *buffer) {
  std::memcpy(buffer, g_TableFolder.c_str(), g_TableFolder.size() + 1);
  return 0;
}

TEST(DISABLED_LogFolderChild, WritesWhereTheTableSays) {
  ASSERT_TRUE(CreateDirectoryW(L"elsewhere", nullptr));
  char current[MAX_PATH];
  ASSERT_NE(0u, GetCurrentDirectoryA(MAX_PATH, current));
  g_TableFolder = std::string(current) + "\\elsewhere";
  FILE_ACCESS_FUNCTIONS_NARROW table = {};
  table.GetDir = TableGetDir;
  ASSERT_EQ(0, SetFileAccessFunctions(&table));
  SetLogOutputEnabled(1);
  EXPECT_EQ(0, Log_AddUtf16(u"through the table\n"));
  ASSERT_EQ(0, SetFileAccessFunctions(nullptr));
  Log_TerminateFile();
}

}  // namespace
