// Model module: its start and end, the global load settings and their snapshot, the loading of a
// model file (at once or as an asynchronous-load job), the order in which the .mv1 reader and the
// importers of other formats are tried, and what is released when a ModelBase or Model handle goes.
// Calls: QnHandle, QnASyncLoad, QnFile (streams, paths), QnChar, QnLog, QnMemory, the graphics front
// end (device state, vertex batch, Graph deletion), and the other QnModel* files.
// State: g_MV1Module (this file), the records of handle types 13 and 14 (handle manager).

#include "QnModel.h"

#include "QnASyncLoad.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnCharString.h"
#include "QnFile.h"
#include "QnGraphics.h"
#include "QnGraphicsDraw.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MV1_PATH_STACK_CHARS = 512;      // a converted load path up to this stays on the stack
static constexpr int MV1_FULL_PATH_BYTES = 2048;     // the full path used in messages
// These two sizes, like the one above, are in bytes, while the stack limit counts characters. With
// two-byte characters 3072 bytes hold 1536 of them, terminator included.
static constexpr int MV1_TITLE_BUFFER_BYTES = 3072;
static constexpr int MV1_FOLDER_BUFFER_BYTES = 2048;

// ---- State ---------------------------------------------------------------------------------------

MV1_MODULE_STATE g_MV1Module;

// ---- Internal functions --------------------------------------------------------------------------

// A record of the type with its pending asynchronous load completed first. Off the main thread a
// pending load cannot be completed (only the main thread may run a job now): null then, as for a
// handle that is invalid or whose load failed.
static HANDLE_HEADER *MV1_GetCompleted(int handle, int type, int complete) {
  // With complete at 0 a record whose load is still pending is handed out as it is, so such a
  // caller must not count on anything the load fills in.
  if (!g_MV1Module.Ready) return nullptr;
  HANDLE_HEADER *record = Handle_GetTypedRecord(handle, type);
  if (record == nullptr || record->ASyncLoadCount == 0 || !complete) return record;
  // The record is looked up again by its handle, because the job run here may fail and delete that
  // handle, and the pointer taken above would then be stale.
  return ASyncLoad_IsMainThread() ? ASyncLoad_GetSettledRecord(handle, type) : nullptr;
}

static void MV1_FailLoad(int modelHandle) {
  MV1_FlushBeforeChange();
  Handle_Delete(modelHandle);
}

// Runs a queued load. The arguments must be unpacked in exactly the order in which MV1_MakeLoadJob
// packs them, since each call moves the shared offset on to the next one.
static int MV1LoadModelJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  int settingsBytes = 0;
  const void *settingsData = ASyncLoad_UnpackBytes(args, &offset, &settingsBytes);
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const wchar_t *path = ASyncLoad_UnpackString(args, &offset);
  const wchar_t *folder = ASyncLoad_UnpackString(args, &offset);
  const wchar_t *title = ASyncLoad_UnpackString(args, &offset);
  int result = -1;
  // The snapshot is copied out: the packed block gives no alignment for the record.
  MV1_LOAD_SETTINGS *settings = static_cast<MV1_LOAD_SETTINGS *>(MEMORY_ALLOC(sizeof(MV1_LOAD_SETTINGS)));
  // A missing path, a settings block of the wrong size or a failed allocation leaves result at -1,
  // so the handle is still finished and then deleted below.
  if (settings != nullptr && settingsData != nullptr && settingsBytes == int(sizeof(MV1_LOAD_SETTINGS)) &&
      path != nullptr) {
    std::memcpy(settings, settingsData, sizeof(MV1_LOAD_SETTINGS));
    result = MV1LoadModelCore(settings, handle, path, folder != nullptr ? folder : L"", title != nullptr ? title : L"", 1);
  }
  Memory_Free(settings);
  ASyncLoad_FinishHandleJob(handle, result, 0);
  // A failed load ends its handle, after the batched draws that might still name it.
  if (result < 0) MV1_FailLoad(handle);
  return result;
}

// The job's five arguments, packed in their fixed order.
static ASYNC_LOAD_JOB *MV1_MakeLoadJob(const MV1_LOAD_SETTINGS *settings, int handle, const wchar_t *path,
                                       const wchar_t *folder, const wchar_t *title) {
  // The job needs copies of everything: MV1LoadModelFile frees its settings and converted path as
  // soon as the load is queued, and the title and folder are stack buffers of MV1StartModelLoad.
  return ASyncLoad_MakeJob(MV1LoadModelJob, [&](uint8_t *block, int *offset) {
    ASyncLoad_PackBytes(block, offset, settings, int(sizeof(MV1_LOAD_SETTINGS)));
    ASyncLoad_PackInt(block, offset, handle);
    ASyncLoad_PackString(block, offset, path);
    ASyncLoad_PackString(block, offset, folder);
    ASyncLoad_PackString(block, offset, title);
  });
}

// The colon counts too, so that "C:a.mv1" splits into "C:" and "a.mv1".
static int MV1_IsSeparator(wchar_t c) { return c == L'\\' || c == L'/' || c == L':'; }

// ---- Public functions ----------------------------------------------------------------------------

int MV1InitializeModule(void) {
  // Returns 0 even when the module could not start; only Ready tells. While it is 0, lookups by
  // handle give null and MV1LoadModelCore fails.
  if (g_MV1Module.Ready) return 0;
  if (!g_GraphicsSystem.HardwareActive || Graphics_IsSoftwareDrawing()) return 0;
  if (Handle_InitializeType(HANDLE_TYPE_MODEL_BASE, sizeof(MV1_BASE_MODEL), MV1_HANDLE_MAX, nullptr,
                            MV1ReleaseModelBase, L"ModelBase") < 0) {
    return 0;
  }
  if (Handle_InitializeType(HANDLE_TYPE_MODEL, sizeof(MV1_INST_MODEL), MV1_HANDLE_MAX, nullptr,
                            MV1ReleaseModelInstance, L"Model") < 0) {
    // The first type is taken back, so that a later call can register both from the beginning.
    Handle_TerminateType(HANDLE_TYPE_MODEL_BASE);
    return 0;
  }
  // Only the smoothing angle gets a default here; the other load settings keep the values they
  // already have.
  g_MV1Module.Settings.SmoothingAngle = MV1_DEFAULT_SMOOTHING_ANGLE;
  // Handles are tested with >= 0 in this module, so "no texture" has to be -1 and not 0.
  g_MV1Module.WhiteTextureHandle = -1;
  g_MV1Module.BlackTextureHandle = -1;
  g_MV1Module.ToonRampTextureHandle = -1;
  g_MV1Module.LinearRampTextureHandle = -1;
  g_MV1Module.Ready = 1;
  return 0;
}

int MV1ShutdownModule(void) {
  if (!g_MV1Module.Ready) return 0;
  // Models go before bases: releasing a model reads its base's texture count, unlinks itself from
  // the base's list and then drops its reference to the base.
  Handle_DeleteAll(HANDLE_TYPE_MODEL, nullptr);
  Handle_DeleteAll(HANDLE_TYPE_MODEL_BASE, nullptr);
  Memory_Free(g_MV1Module.DrawWorkBuffer);
  g_MV1Module.DrawWorkBuffer = nullptr;
  // Pointer and size are reset together, so that a later start does not find a capacity without
  // memory behind it. The collision buffer below is treated alike.
  g_MV1Module.DrawWorkBufferMeshes = 0;
  MV1_Hardware_Shutdown();
  Handle_TerminateType(HANDLE_TYPE_MODEL);
  Handle_TerminateType(HANDLE_TYPE_MODEL_BASE);
  Memory_Free(g_MV1Module.CollisionWorkBuffer);
  g_MV1Module.CollisionWorkBuffer = nullptr;
  g_MV1Module.CollisionWorkBufferSize = 0;
  g_MV1Module.PendingPackDraw = nullptr;
  // Cleared last, because MV1_GetCompleted refuses every handle once it is 0, and the releases
  // above may still look records up.
  g_MV1Module.Ready = 0;
  return 0;
}

int MV1DestroyAllModels(void) { return Handle_DeleteAll(HANDLE_TYPE_MODEL, nullptr); }

int MV1DestroyAllModelBases(void) { return Handle_DeleteAll(HANDLE_TYPE_MODEL_BASE, nullptr); }

MV1_BASE_MODEL *MV1_GetBase(int handle) {
  // The cast relies on the handle header lying at the start of the record.
  return reinterpret_cast<MV1_BASE_MODEL *>(MV1_GetCompleted(handle, HANDLE_TYPE_MODEL_BASE, 1));
}

// Unlike MV1_GetModel this also gives out a model that has no base yet, so the caller must check
// Base itself.
MV1_INST_MODEL *MV1_GetModelRecord(int handle, int complete) {
  return reinterpret_cast<MV1_INST_MODEL *>(MV1_GetCompleted(handle, HANDLE_TYPE_MODEL, complete));
}

MV1_INST_MODEL *MV1_GetModel(int handle) {
  MV1_INST_MODEL *model = reinterpret_cast<MV1_INST_MODEL *>(MV1_GetCompleted(handle, HANDLE_TYPE_MODEL, 1));
  // A model record exists from Handle_Create on, but has a base only after MV1MakeModel. Treating
  // a null Base as an invalid handle spares callers that check.
  return model != nullptr && model->Base != nullptr ? model : nullptr;
}

int MV1CaptureLoadSettings(MV1_LOAD_SETTINGS *settings) {
  const MV1_LOAD_SETTINGS &g = g_MV1Module.Settings;
  // Cleared first because the record is later copied whole, as bytes, into a job. It also leaves
  // the extra motion paths empty when UseExtraMotionFile is off.
  std::memset(settings, 0, sizeof(*settings));
  InitGraphLoadParam(&settings->TextureLoadParam);
  settings->RecalcNormals = g.RecalcNormals;
  settings->SmoothingAngle = g.SmoothingAngle;
  settings->IgnoreScale = g.IgnoreScale;
  settings->OptimizeVertices = g.OptimizeVertices;
  settings->AddDegeneratePolygons = g.AddDegeneratePolygons;
  settings->PhysicsMode = g.PhysicsMode;
  settings->UseGravity = g.UseGravity;
  settings->Gravity = g.Gravity;
  settings->PhysicsBakeValue = g.PhysicsBakeValue;
  settings->PhysicsBakeFlag = g.PhysicsBakeFlag;
  settings->UsePackDraw = g.UsePackDraw;
  // A global value of 0 stands for "not set" and is replaced by the maximum here, so users of the
  // snapshot need no special case for it.
  settings->MaxBonesPerTriangleList = g.MaxBonesPerTriangleList == 0 ? MV1_LIST_BONE_MAX : g.MaxBonesPerTriangleList;
  settings->TextureNamesOnly = g.TextureNamesOnly;
  settings->IgnoreIK = g.IgnoreIK;
  std::memcpy(settings->MotionGravityTable, g.MotionGravityTable, sizeof(g.MotionGravityTable));
  settings->UseExtraMotionFile = g.UseExtraMotionFile;
  if (g.UseExtraMotionFile) {
    Base_WStrCopyBuf(settings->ExtraMotionFile, sizeof(settings->ExtraMotionFile), g.ExtraMotionFile);
    Base_WStrCopyBuf(settings->ExtraMotionFolder, sizeof(settings->ExtraMotionFolder), g.ExtraMotionFolder);
  }
  return 0;
}

int MV1LoadModelFile(const char *path) {
  if (path == nullptr) return -1;
  const int narrow = Char_GetNarrowFormat();
  const int wide = Char_GetWideFormat();
  wchar_t stackBuffer[MV1_PATH_STACK_CHARS];
  wchar_t *allocated = nullptr;
  // When the narrow and wide formats are the same, path already points to wide text and is used
  // without conversion.
  const wchar_t *widePath = reinterpret_cast<const wchar_t *>(path);
  if (narrow != wide) {
    // Allows one wide character per input byte, plus 16 for the terminator and some room. A path
    // of 496 bytes needs 512 characters and stays on the stack; 497 bytes need 513 and take the
    // heap.
    const int64_t chars = int64_t(std::strlen(path)) + 16;
    wchar_t *buffer = stackBuffer;
    if (chars > MV1_PATH_STACK_CHARS) {
      allocated = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(chars) * sizeof(wchar_t)));
      if (allocated == nullptr) return -1;
      buffer = allocated;
    }
    if (Char_ConvertString(path, -1, narrow, buffer, chars * int64_t(sizeof(wchar_t)), wide) <= 0) {
      Memory_Free(allocated);
      return -1;
    }
    widePath = buffer;
  }
  MV1_LOAD_SETTINGS *settings = static_cast<MV1_LOAD_SETTINGS *>(MEMORY_ALLOC(sizeof(MV1_LOAD_SETTINGS)));
  int result = -1;
  if (settings != nullptr) {
    MV1CaptureLoadSettings(settings);
    result = MV1StartModelLoad(settings, widePath, IsASyncLoadEnabled());
    // Freeing is possible whether or not the load was queued: an immediate load has ended by now,
    // and a queued one works on its own copies.
    Memory_Free(settings);
  }
  Memory_Free(allocated);
  return result;
}

// Splits a path into its full folder and its title without extension. For "data\model\a.b.mv1" the
// last separator is at index 10, so the folder is built from "data\model" and the title is "a.b".
// Returns -1 when memory runs out or the full path cannot be built.
int MV1SplitModelPath(const wchar_t *widePath, wchar_t *titleOut, int titleOutBytes, wchar_t *folderOut,
                      int folderOutBytes) {
  titleOut[0] = 0;
  folderOut[0] = 0;
  // The last separator, a surrogate pair stepped over as one character.
  int last = -1;
  for (int i = 0; widePath[i] != 0; ++i) {
    if (widePath[i] >= 0xD800 && widePath[i] <= 0xDBFF && widePath[i + 1] >= 0xDC00 && widePath[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (MV1_IsSeparator(widePath[i])) last = i;
  }
  const wchar_t *titleSource = widePath;
  if (last < 0) {
    // A bare file name belongs to the current directory.
    Stream_GetCurrentDir(folderOut, size_t(folderOutBytes));
  } else {
    // A separator right after a drive colon stays (the drive's root), as does a colon itself.
    int keep = last + 1;
    // In "C:\a.mv1" last is 2 and follows the colon, so keep is 3 and gives "C:\"; without its
    // separator "C:" would mean the drive's current directory. In "C:a.mv1" last is 1, the colon
    // itself, and keep is 2. In "data\a.mv1" last and keep are both 4.
    if (widePath[last] != L':' && (last == 0 || widePath[last - 1] != L':')) keep = last;
    const int64_t bytes = int64_t(keep + 1) * int64_t(sizeof(wchar_t));
    wchar_t stackBuffer[MV1_PATH_STACK_CHARS];
    wchar_t *folder = stackBuffer;
    wchar_t *allocated = nullptr;
    if (keep + 1 > MV1_PATH_STACK_CHARS) {
      allocated = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(bytes)));
      if (allocated == nullptr) return -1;
      folder = allocated;
    }
    std::memcpy(folder, widePath, size_t(keep) * sizeof(wchar_t));
    folder[keep] = 0;
    const int built = BuildFullPath(folder, folderOut, size_t(folderOutBytes), nullptr);
    Memory_Free(allocated);
    if (built < 0) return -1;
    // A drive's root keeps its separator.
    int64_t length = 0;
    while (folderOut[length] != 0) ++length;
    // Length + 2 counts the added separator and the terminator. In a folder buffer of 2048 bytes a
    // length of 1022 two-byte characters still fits exactly; a longer folder is left without the
    // separator.
    if (keep > 0 && (widePath[keep - 1] == L'\\' || widePath[keep - 1] == L'/') && length > 0 &&
        folderOut[length - 1] != L'\\' && folderOut[length - 1] != L'/' &&
        (length + 2) * int64_t(sizeof(wchar_t)) <= folderOutBytes) {
      folderOut[length] = L'\\';
      folderOut[length + 1] = 0;
    }
    titleSource = widePath + last + 1;
  }
  Base_WStrCopyBuf(titleOut, titleOutBytes, titleSource);
  // Only the last dot is cut at, and only in the title, so dots in folder names do no harm. A name
  // without a dot stays whole, and ".mv1" gives an empty title.
  wchar_t *dot = Base_WStrFindLastChar(titleOut, L'.');
  if (dot != nullptr) *dot = 0;
  return 0;
}

// Returns the model handle, or -1. For a queued load the handle comes back before the file is
// read, and MV1LoadModelJob deletes it if the load fails later. The path is split before the
// handle is created, so a failure there has nothing to undo.
int MV1StartModelLoad(const MV1_LOAD_SETTINGS *settings, const wchar_t *widePath, int async) {
  wchar_t title[MV1_TITLE_BUFFER_BYTES / sizeof(wchar_t)];
  wchar_t folder[MV1_FOLDER_BUFFER_BYTES / sizeof(wchar_t)];
  if (MV1SplitModelPath(widePath, title, sizeof(title), folder, sizeof(folder)) < 0) {
    Log_PrintfUtf16(u"Model File Open Error : %s", reinterpret_cast<const char16_t *>(widePath));
    return -1;
  }
  Graphics_Draw_WaitWhileInactive();
  // Loads queue only while the loader runs; before start-up (or after shut-down) they run at once.
  const int queue = ASyncLoad_ShouldQueue(async, 0);
  const int handle = Handle_Create(HANDLE_TYPE_MODEL, queue, -1);
  if (handle < 0) return -1;
  if (queue) {
    if (ASyncLoad_QueueHandleJob(handle, MV1_MakeLoadJob(settings, handle, widePath, folder, title)) == 0) return handle;
  } else if (MV1LoadModelCore(settings, handle, widePath, folder, title, 0) == 0) {
    return handle;
  }
  // Reached when queueing fails or an immediate load fails; MV1LoadModelCore leaves the model
  // handle to its caller in both of its uses.
  MV1_FailLoad(handle);
  return -1;
}

// Reads the whole file into memory, lets the readers build a base from it and ties the model
// handle to that base. Returns 0 or -1 and does not delete modelHandle on failure.
int MV1LoadModelCore(const MV1_LOAD_SETTINGS *settings, int modelHandle, const wchar_t *widePath,
                     const wchar_t *folderPath, const wchar_t *fileTitle, int async) {
  wchar_t fullPath[MV1_FULL_PATH_BYTES / sizeof(wchar_t)];
  // The full path serves only the messages; the file is opened by the path as given, which also
  // stands in when no full path can be built.
  if (BuildFullPath(widePath, fullPath, sizeof(fullPath), nullptr) < 0) Base_WStrCopyBuf(fullPath, sizeof(fullPath), widePath);
  const char16_t *fullPath16 = reinterpret_cast<const char16_t *>(fullPath);
  if (!g_MV1Module.Ready || Graphics_Hardware_ShaderPack_LoadModel() < 0) return -1;
  const uintptr_t stream = Stream_Open(widePath, 0, 1, 0);
  if (stream == 0) {
    Log_PrintfUtf16(u"Model File Open Error : %s", fullPath16);
    return -1;
  }
  Stream_Seek(stream, 0, FILE_SEEK_END);
  const int64_t size = Stream_Tell(stream);
  Stream_Seek(stream, 0, FILE_SEEK_SET);
  // The readers take the size as a signed 32-bit count.
  uint8_t *image = size >= 0 && size < INT32_MAX ? static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(size) + 1)) : nullptr;
  // A size that is negative or too large ends here as well as a failed allocation, with the same
  // message.
  if (image == nullptr) {
    Log_PrintfUtf16(u"Model File Memory Alloc Error : %s", fullPath16);
    Stream_Close(stream);
    return -1;
  }
  // The whole file is read as one element, so the result is 1 only when every byte arrived. An
  // empty file skips the read and counts as read.
  const uint64_t read = size > 0 ? Stream_Read(image, uint64_t(size), 1, stream) : 1;
  Stream_Close(stream);
  if (read != 1) {
    Log_PrintfUtf16(u"Model File Open Error : %s", fullPath16);
    Memory_Free(image);
    return -1;
  }
  // The extra byte allocated above ends the image with a zero for readers that scan text; FileSize
  // does not count it.
  image[size] = 0;
  MV1_LOAD_SOURCE *source = static_cast<MV1_LOAD_SOURCE *>(MEMORY_ALLOC(sizeof(MV1_LOAD_SOURCE)));
  if (source == nullptr) {
    Memory_Free(image);
    return -1;
  }
  // MEMORY_ALLOC does not clear the block, so a field added to MV1_LOAD_SOURCE must be set here
  // too. The image and the three strings are only borrowed.
  std::memcpy(&source->Settings, settings, sizeof(MV1_LOAD_SETTINGS));
  source->FileImage = image;
  source->FileSize = int32_t(size);
  source->FilePath = widePath;
  source->FileTitle = fileTitle;
  source->FolderPath = folderPath;
  source->FileReader = nullptr;
  // The first reader that returns a base handle wins and the rest are not tried, so each must
  // answer a file of another format with a negative value.
  static int (*const readers[])(const MV1_LOAD_SOURCE *, int) = {MV1LoadMV1Image, MV1LoadMQO, MV1LoadXFile,
                                                                  MV1LoadPMX,      MV1LoadPMD, MV1LoadVMDOnly};
  int base = -1;
  for (auto reader : readers) {
    base = reader(source, async);
    if (base >= 0) break;
  }
  Memory_Free(source);
  // The readers log their own failures; a file none of them knows fails without a line.
  if (base < 0) {
    Memory_Free(image);
    return -1;
  }
  MV1_Hardware_CreateBaseBuffers(base, 1, async);
  // Freed only after the base's buffers are created; from here on the base must hold no pointer
  // into the image.
  Memory_Free(image);
  if (MV1MakeModel(modelHandle, base, async) == 0) return 0;
  Log_PrintfUtf16(u"MV1MakeModel Error : %s", fullPath16);
  // Once MV1MakeModel succeeds, the model's release drops the base. After a failure no model would
  // do so, hence the delete here.
  Handle_Delete(base);
  return -1;
}

int MV1CreateModelBaseHandle(int async) { return Handle_Create(HANDLE_TYPE_MODEL_BASE, async ? 1 : 0, -1); }

// Returns 1 when the body is to be left out. In mode 0 flagged bodies are excluded outright and
// the others are checked against the name list; in mode 1 unflagged bodies are kept and flagged
// ones are checked. In any other mode the flag alone decides and the names are not looked at.
int MV1IsPhysicsBodyExcluded(const char *name, int flag) {
  const int mode = g_MV1Module.PhysicsFilterMode;
  if (flag != 0 ? mode != 1 : mode != 0) return flag != 0 ? 1 : 0;
  // A null name matches nothing, so the body is kept; otherwise finding one listed name within it
  // is enough to exclude it.
  for (int i = 0; i < g_MV1Module.PhysicsFilterCount && name != nullptr; ++i) {
    if (Char_StrFindStr(TEXT_ENCODING_SHIFTJIS, name, g_MV1Module.PhysicsFilterNames[i]) != nullptr) return 1;
  }
  return 0;
}

// The wide-character twin of MV1IsPhysicsBodyExcluded, with the same mode and count but its own
// name list; a change to the rules must be made in both.
int MV1IsPhysicsBodyExcludedW(const wchar_t *name, int flag) {
  const int mode = g_MV1Module.PhysicsFilterMode;
  if (flag != 0 ? mode != 1 : mode != 0) return flag != 0 ? 1 : 0;
  for (int i = 0; i < g_MV1Module.PhysicsFilterCount && name != nullptr; ++i) {
    if (Base_WStrFindStr(name, g_MV1Module.PhysicsFilterNamesW[i]) != nullptr) return 1;
  }
  return 0;
}

// A base is shared by reference count, and a return of 1 means that the record stays. With a
// RefCount of 3, the first two deletes only count down to 2 and 1; the third reaches 0 and frees
// everything.
int MV1ReleaseModelBase(HANDLE_HEADER *record) {
  MV1_BASE_MODEL *base = reinterpret_cast<MV1_BASE_MODEL *>(record);
  base->RefCount -= 1;
  if (base->RefCount > 0) return 1;
  MV1_Hardware_ReleaseBaseBuffers(record->Handle);
  MV1_Hardware_ReleaseBaseData(base);
  MV1_FreeBaseData(base);
  return 0;
}

int MV1ReleaseModelInstance(HANDLE_HEADER *record) {
  MV1_INST_MODEL *model = reinterpret_cast<MV1_INST_MODEL *>(record);
  MV1_BASE_MODEL *base = model->Base;
  // Base is null when the load failed before MV1MakeModel tied the model to one; only DataBuffer
  // is then left to free.
  if (base != nullptr) {
    // A pack draw still pending for this model would otherwise keep a pointer to a record that is
    // going away.
    if (g_MV1Module.PendingPackDraw == model) g_MV1Module.PendingPackDraw = nullptr;
    for (int slot = 0; slot < model->AnimSlotCapacity; ++slot) {
      MV1_ANIM_SLOT *s = &model->AnimSlots[slot];
      if (s->Used && s->AnimSetInst != nullptr) Memory_Free(s->AnimSetInst);
      s->AnimSetInst = nullptr;
      s->Used = 0;
    }
    MV1_Hardware_ReleaseInstanceBuffers(record->Handle);
    MV1Physics_ReleaseModel(model);
    Memory_Free(model->AnimSlots);
    model->AnimSlots = nullptr;
    model->AnimBlendTable = nullptr;
    MV1_FreeInstanceCollision(model);
    for (int i = 0; i < base->TextureCount; ++i) {
      MV1_INST_TEXTURE *texture = &model->Textures[i];
      // Only entries with this mark have paths, images and a graph handle that belong to this
      // model, so the others are passed over.
      if (!texture->OwnImageLoaded) continue;
      Memory_Free(const_cast<char *>(texture->ColorFilePath));
      Memory_Free(const_cast<wchar_t *>(texture->ColorFilePathW));
      Memory_Free(const_cast<char *>(texture->AlphaFilePath));
      Memory_Free(const_cast<wchar_t *>(texture->AlphaFilePathW));
      Memory_Free(texture->ColorImage);
      Memory_Free(texture->AlphaImage);
      if (texture->OwnGraphHandle >= 0) DeleteAnyHandle(texture->OwnGraphHandle);
      texture->OwnGraphHandle = -1;
      texture->OwnImageLoaded = 0;
    }
    // The array is freed only when it is a block of its own, and only after the loop above has
    // used its entries.
    if (model->TexturesSeparate) Memory_Free(model->Textures);
    model->Textures = nullptr;
    // Takes the model out of its base's doubly linked list. With A, B, C and B released, A and C
    // are joined; when the only model goes, both ends of the list become null.
    if (model->Prev != nullptr) model->Prev->Next = model->Next;
    if (model->Next != nullptr) model->Next->Prev = model->Prev;
    if (base->FirstInstance == model) base->FirstInstance = model->Next;
    if (base->LastInstance == model) base->LastInstance = model->Prev;
    base->InstanceCount -= 1;
    model->Base = nullptr;
    // Drops this model's reference, which may free the base at once. The unlinking must therefore
    // come before it, and base must not be used after it.
    Handle_Delete(model->BaseHandle);
  }
  Memory_Free(model->DataBuffer);
  model->DataBuffer = nullptr;
  return 0;
}
