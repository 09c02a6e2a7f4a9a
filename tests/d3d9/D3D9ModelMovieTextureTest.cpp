// A model texture replaced by a movie Graph: drawing the model brings the movie to its current
// picture first, once a draw, as drawing the Graph itself does (the movie's update callback counts
// the updates); a texture replaced by a still Graph, or not replaced, updates no movie.

#include <atomic>
#include <vector>

#include "ModelPicture.h"
#include "MovieTestSupport.h"
#include "QnGraphicsGraph.h"
#include "QnMovie.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

class ModelMovieTexture : public ModelPicture {
 protected:
  void SetUp() override {
    ModelPicture::SetUp();
    if (HasFailure()) return;
    ASSERT_EQ(0, Movie_Initialize());
  }
  void TearDown() override {
    ModelPicture::TearDown();  // the models, then the Graphs and with them their movies
    Movie_Terminate();
  }
};

std::atomic<int> g_movieTextureUpdates{0};

void MovieTextureCountUpdate(MOVIE_HANDLE_DATA *, int64_t) { g_movieTextureUpdates.fetch_add(1); }

TEST_F(ModelMovieTexture, DrawingTheModelUpdatesTheMovieOfAReplacedTexture) {
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int texture = b.AddTexture("tex", "missing_movie_texture.png");
  const int material = b.AddMaterial("m", UqMv1::Rgbaf{1, 1, 1, 1}, texture);
  AddQuad(b, root, material, 0, 0, 40, 0);
  const int model = Keep(Load(b, "movie_texture.mv1"));
  ASSERT_GE(model, 0);

  const movietest::Fixture f = movietest::FindFixture("small");
  const int movieGraph = LoadGraphFile(f.Path().string().c_str(), 0);
  ASSERT_GE(movieGraph, 0);
  graphs.push_back(movieGraph);
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(movieGraph, 0);
  ASSERT_NE(nullptr, record);
  ASSERT_NE(-1, record->Orig->MovieHandle);
  ASSERT_EQ(0, Movie_SetUpdateCallback(record->Orig->MovieHandle, MovieTextureCountUpdate, 0));

  struct Case {
    const char *what;
    int graph;  // -2: a still Graph, -1: no replacement
    int updates;
  };
  const Case cases[] = {
      {"not replaced", -1, 0},
      {"replaced by a still Graph", -2, 0},
      {"replaced by the movie Graph", movieGraph, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int graph = c.graph;
    if (graph == -2) {
      graph = MakeGraph(4, 4, [](int, int) { return 0xFF808080u; }, false);
      ASSERT_GE(graph, 0);
    }
    ASSERT_EQ(0, MV1SetTextureGraph(model, 0, graph, 0));
    g_movieTextureUpdates = 0;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model));
    EXPECT_EQ(c.updates, g_movieTextureUpdates.load());
  }
}

}  // namespace
