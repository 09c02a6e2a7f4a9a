// The scene factory: one table from scene name to builder; names compare exactly. A scene joins the
// table when its class exists. Calls: the scenes' constructors, the library's message box. This file
// holds code page 932 text (compiled with -fexec-charset=CP932).

#include "sceneFactory.h"

#include <array>

#include "EnemyToolScene.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "LoadScene.h"
#include "ObjectToolScene.h"
#include "PlayScene.h"
#include "Quenra.h"
#include "ResultScene.h"
#include "SceneBase.h"
#include "TitleScene.h"

// ---- Records ------------------------------------------------------------------------------------

struct SceneFactoryEntry {
  const char *name;
  SceneBase *(*build)(const std::string &loadTarget);
};

// ---- Constants ----------------------------------------------------------------------------------

static SceneBase *SceneFactory_Title(const std::string &) { return new TitleScene(); }
static SceneBase *SceneFactory_Play(const std::string &) { return new PlayScene(); }
static SceneBase *SceneFactory_Result(const std::string &) { return new ResultScene(); }
static SceneBase *SceneFactory_Load(const std::string &loadTarget) { return new LoadScene(loadTarget); }
static SceneBase *SceneFactory_EnemyTool(const std::string &) { return new EnemyToolScene(); }
static SceneBase *SceneFactory_ObjectTool(const std::string &) { return new ObjectToolScene(); }

static constexpr std::array<SceneFactoryEntry, 6> SCENE_FACTORY_ENTRIES = {{
    {"TitleScene", SceneFactory_Title},
    {"PlayScene", SceneFactory_Play},
    {"ResultScene", SceneFactory_Result},
    {"LoadScene", SceneFactory_Load},
    {"EnemyToolScene", SceneFactory_EnemyTool},
    {"ObjectToolScene", SceneFactory_ObjectTool},
}};

// ---- Internal functions -------------------------------------------------------------------------

static void SceneFactory_ReportUnknown(const std::string &name) {
  const std::string text = "次のシーンはありません\n" + name;
  ShowMessageBoxSjis(nullptr, text.c_str(), "SceneFactory", MESSAGE_BOX_ICON_ERROR);
}

// ---- Public functions ---------------------------------------------------------------------------

SceneBase *SceneFactory(const std::string &loadTarget) {
  for (const SceneFactoryEntry &entry : SCENE_FACTORY_ENTRIES) {
    if (nextSceneName == entry.name) return entry.build(loadTarget);
  }
  SceneFactory_ReportUnknown(nextSceneName);
  return nullptr;
}
