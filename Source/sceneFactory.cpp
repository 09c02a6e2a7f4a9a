// The scene factory: one table from scene name to builder; names compare exactly. A scene joins the
// table when its class exists. Calls: the scenes' constructors, the library's message box. This file
// holds code page 932 text (compiled with -fexec-charset=CP932).

#include "sceneFactory.h"

#include <windows.h>

#include <array>
#include <cassert>

#include "EnemyToolScene.h"
#include "FrameLoop.h"
#include "ObjectToolScene.h"
#include "Quenra.h"
#include "SceneBase.h"

// ---- Records ------------------------------------------------------------------------------------

struct SceneFactoryEntry {
  const char *name;
  SceneBase *(*build)(const std::string &loadTarget);
};

// ---- Constants ----------------------------------------------------------------------------------

static SceneBase *SceneFactory_EnemyTool(const std::string &) { return new EnemyToolScene(); }
static SceneBase *SceneFactory_ObjectTool(const std::string &) { return new ObjectToolScene(); }

// "TitleScene", "PlayScene", "ResultScene" and "LoadScene" join as their scenes are built.
static constexpr std::array<SceneFactoryEntry, 2> SCENE_FACTORY_ENTRIES = {{
    {"EnemyToolScene", SceneFactory_EnemyTool},
    {"ObjectToolScene", SceneFactory_ObjectTool},
}};

// ---- Internal functions -------------------------------------------------------------------------

static void SceneFactory_ReportUnknown(const std::string &name) {
  const std::string text = "次のシーンはありません\n" + name;
  ShowMessageBoxSjis(nullptr, text.c_str(), "SceneFactory", MB_ICONERROR);
}

// ---- Public functions ---------------------------------------------------------------------------

SceneBase *SceneFactory(const std::string &loadTarget) {
  for (const SceneFactoryEntry &entry : SCENE_FACTORY_ENTRIES) {
    if (nextSceneName == entry.name) return entry.build(loadTarget);
  }
  SceneFactory_ReportUnknown(nextSceneName);
  assert(false);
  return nullptr;
}
