// The Metasequoia and DirectX .x importers: documents written here (text with CR LF and LF, zip
// archives made with zlib with stored, deflated, data-descriptor and second entries, .x text and a
// binary writer with 32- and 64-bit floats) load with the values written; the mirroring, the
// transform into object space and the material rules against hand-derived values; damaged files
// fail with one log line and nothing left allocated; seeded mutation runs.

#include <windows.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "HeapPeak.h"
#include "ModelLoaderSupport.h"

namespace {

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string Crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// ---- Metasequoia ----

const char *kMqo =
    "Metasequoia Document\n"
    "Format Text Ver 1.0\n"
    "\n"
    "Scene {\n"
    "\tpos 0 0 1500\n"
    "\tamb 0.25 0.25 0.25\n"
    "}\n"
    "Material 3 {\n"
    "\t\"red\" shader(3) col(1 0 0 0.5) dif(0.8) amb(0.6) emi(0.5) spc(0.2) power(5) tex(\"red.png\") aplane(\"red_a.png\")\n"
    "\t\"grey\" dif(0.8) col(1 0 0 0.5) dbls(1)\n"
    "\t\"lost\" aplane(\"x_a.png\") tex(\"x.png\")\n"
    "}\n"
    "Object \"body\" {\n"
    "\tvisible 15\n"
    "\tshading 1\n"
    "\tfacet 59.5\n"
    "\tvertex 5 {\n"
    "\t\t0 0 0\n"
    "\t\t1 0 0\n"
    "\t\t1 1 1\n"
    "\t\t0 1 0\n"
    "\t\t2 2 2\n"
    "\t}\n"
    "\tface 4 {\n"
    "\t\t3 V(0 1 2) M(0) UV(0 0 1 0 1 1) COL(4278190335 4278255360 2164195328)\n"
    "\t\t4 V(0 1 2 3) M(1)\n"
    "\t\t2 V(0 4)\n"
    "\t\t3 V(2 3 4)\n"
    "\t}\n"
    "}\n"
    "Object \"child\" {\n"
    "\tdepth 1\n"
    "\ttranslation 10 0 5\n"
    "\tvertex 3 {\n"
    "\t\t10 0 5\n"
    "\t\t11 0 5\n"
    "\t\t10 1 5\n"
    "\t}\n"
    "\tface 1 {\n"
    "\t\t3 V(0 1 2) M(0)\n"
    "\t}\n"
    "}\n"
    "Eof\n";

class MqoLoaderTest : public ModelLoaderTest {};

TEST_F(MqoLoaderTest, TextDocumentReadsAsWritten) {
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf);
    ASSERT_EQ(0, Build(MQO_BuildReadModel, Text(crlf ? Crlf(kMqo) : std::string(kMqo))));
    EXPECT_EQ(932, rm.CharCodeFormat);
    EXPECT_EQ(1, rm.AutoNormalFlag);
    // Materials: col before dif scales the colour; dif before col does not; power times 4; the
    // aplane before tex is lost; "NoMaterial" after the file's.
    ASSERT_EQ(4, rm.MaterialCount);
    MV1_READ_MATERIAL *red = rm.MaterialFirst, *grey = red->Next, *lost = grey->Next, *none = lost->Next;
    EXPECT_FLOAT_EQ(0.8f, red->Diffuse.r);
    EXPECT_FLOAT_EQ(0.0f, red->Diffuse.g);
    EXPECT_FLOAT_EQ(0.5f, red->Diffuse.a);
    EXPECT_FLOAT_EQ(0.6f, red->Ambient.g);
    EXPECT_FLOAT_EQ(0.5f, red->Emissive.r);
    EXPECT_FLOAT_EQ(0.0f, red->Emissive.b);
    EXPECT_FLOAT_EQ(0.2f, red->Specular.b);
    EXPECT_FLOAT_EQ(20.0f, red->Power);
    ASSERT_EQ(1, red->DiffuseLayerCount);
    EXPECT_EQ(std::wstring(L"red.png"), red->DiffuseTextures[0]->NameW);
    ASSERT_NE(nullptr, red->DiffuseTextures[0]->AlphaFilePathW);
    EXPECT_EQ(std::wstring(L"red_a.png"), red->DiffuseTextures[0]->AlphaFilePathW);
    EXPECT_FLOAT_EQ(0.8f, grey->Diffuse.g);
    EXPECT_FLOAT_EQ(0.5f, grey->Diffuse.a);
    EXPECT_EQ(1, grey->TwoSided);
    EXPECT_EQ(0, lost->DiffuseLayerCount);  // used by no face: its texture is not loaded
    EXPECT_EQ(std::string("NoMaterial"), none->Name);
    // The first object: positions with z negated, the two-corner face dropped.
    MV1_READ_FRAME *body = Frame(L"body"), *child = Frame(L"child");
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(body, child->Parent);
    EXPECT_EQ(1, body->Visible);
    EXPECT_NEAR(59.5 * 3.14159265 / 180, body->SmoothingAngle, 1e-5);
    MV1_READ_MESH *mesh = body->MeshFirst;
    ASSERT_NE(nullptr, mesh);
    ASSERT_EQ(5, mesh->PositionCount);
    EXPECT_EQ(-1.0f, mesh->Positions[2].z);
    ASSERT_EQ(3, mesh->FaceCount);
    EXPECT_EQ(4u, mesh->Faces[1].IndexCount);
    EXPECT_EQ(4u, mesh->Faces[2].VertexIndex[2]);
    // Materials of the mesh in first-use order: red, grey, NoMaterial.
    ASSERT_EQ(3, mesh->MaterialCount);
    EXPECT_EQ(red, mesh->Materials[mesh->Faces[0].MaterialIndex]);
    EXPECT_EQ(grey, mesh->Materials[mesh->Faces[1].MaterialIndex]);
    EXPECT_EQ(none, mesh->Materials[mesh->Faces[2].MaterialIndex]);
    // UV per corner; COL as bytes R, G, B, A times the material's diffuse; "M" without "COL" takes
    // the diffuse; neither: white.
    const float *uv = mesh->UVs[0];
    EXPECT_EQ(1.0f, uv[mesh->Faces[0].UVIndex[0][2] * 4 + 1]);
    const COLOR_RGBAF c0 = mesh->VertexColors[mesh->Faces[0].VertexColorIndex[0]];
    EXPECT_FLOAT_EQ(0.8f, c0.r);  // 0xFF0000FF: red 255
    EXPECT_FLOAT_EQ(0.5f, c0.a);
    const COLOR_RGBAF c2 = mesh->VertexColors[mesh->Faces[0].VertexColorIndex[2]];
    EXPECT_FLOAT_EQ(128.0f / 255.0f * 0.5f, c2.a);  // 0x80FF0000
    EXPECT_FLOAT_EQ(0.0f, c2.r);
    const COLOR_RGBAF c1 = mesh->VertexColors[mesh->Faces[1].VertexColorIndex[3]];
    EXPECT_FLOAT_EQ(0.8f, c1.g);
    const COLOR_RGBAF c3 = mesh->VertexColors[mesh->Faces[2].VertexColorIndex[0]];
    EXPECT_FLOAT_EQ(1.0f, c3.g);
    // The child: its transform carries the translation and its positions are local to it.
    EXPECT_FLOAT_EQ(10.0f, child->Matrix.m[3][0]);
    EXPECT_FLOAT_EQ(-5.0f, child->Matrix.m[3][2]);
    MV1_READ_MESH *cm = child->MeshFirst;
    ASSERT_NE(nullptr, cm);
    EXPECT_NEAR(0.0f, cm->Positions[0].x, 1e-5);
    EXPECT_NEAR(0.0f, cm->Positions[0].z, 1e-5);
    EXPECT_NEAR(1.0f, cm->Positions[1].x, 1e-5);
  }
}

TEST_F(MqoLoaderTest, ChunkOrderMaterialsMissingAndInvisibleMeshes) {
  const std::string objects =
      "Object \"a\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n}\n";
  const std::string plain = "Object \"p\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\n";
  // Material after the objects.
  ASSERT_EQ(0, Build(MQO_BuildReadModel, Text("Metasequoia Document\r\nFormat Text Ver 1.0\r\n" + objects +
                                              "Material 1 {\n\t\"m\" col(0 1 0 1)\n}\nEof\n")));
  ASSERT_NE(nullptr, Frame(L"a")->MeshFirst);
  EXPECT_FLOAT_EQ(1.0f, Frame(L"a")->MeshFirst->Materials[0]->Diffuse.g);
  // No Material chunk: "NoMaterial".
  ASSERT_EQ(0, Build(MQO_BuildReadModel, Text("Metasequoia Document\r\nFormat Text Ver 1.0\r\n" + plain + "Eof\n")));
  EXPECT_EQ(std::string("NoMaterial"), Frame(L"p")->MeshFirst->Materials[0]->Name);
  // A fully transparent only material: the mesh leaves, the frame stays.
  ASSERT_EQ(0, Build(MQO_BuildReadModel, Text("Metasequoia Document\r\nFormat Text Ver 1.0\r\nMaterial 1 {\n\t\"m\" col(1 1 1 0)\n}\n" +
                                              objects + "Eof\n")));
  ASSERT_NE(nullptr, Frame(L"a"));
  EXPECT_EQ(nullptr, Frame(L"a")->MeshFirst);
  EXPECT_EQ(0, rm.MeshCount);
}

TEST_F(MqoLoaderTest, MirrorMakesCopiesWithSharedSeam) {
  const std::string doc =
      "Metasequoia Document\nFormat Text Ver 1.0\n"
      "Object \"m\" {\n\tmirror 1\n\tmirror_axis 3\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t1 1 0\n\t}\n"
      "\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\nEof\n";
  ASSERT_EQ(0, Build(MQO_BuildReadModel, Text(doc)));
  MV1_READ_MESH *mesh = Frame(L"m")->MeshFirst;
  ASSERT_NE(nullptr, mesh);
  ASSERT_EQ(12, mesh->PositionCount);
  ASSERT_EQ(4, mesh->FaceCount);
  // Copy 1 mirrors X (reversed), copy 2 Y (reversed), copy 3 both (kept order).
  // Vertex 0 lies on both mirrors and vertex 1 on the Y mirror: those corners keep the unmirrored index.
  const uint32_t expected[4][3] = {{0, 1, 2}, {0, 3 + 2, 3 + 1}, {0, 6 + 2, 1}, {0, 9 + 1, 9 + 2}};
  const float signs[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(expected[c][k], mesh->Faces[c].VertexIndex[k]) << c << " " << k;
    EXPECT_EQ(signs[c][0], mesh->Positions[c * 3 + 2].x);
    EXPECT_EQ(signs[c][1], mesh->Positions[c * 3 + 2].y);
  }
}

// Newell's normal of a face through the positions its corners name.
VEC3F FaceNormal(const MV1_READ_MESH *mesh, const MV1_READ_FACE &face) {
  VEC3F n{0, 0, 0};
  for (uint32_t k = 0; k < face.IndexCount; ++k) {
    const VEC3F &a = mesh->Positions[face.VertexIndex[k]];
    const VEC3F &b = mesh->Positions[face.VertexIndex[(k + 1) % face.IndexCount]];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

// Each mirrored copy of a face, of any corner count, faces as the mirror image of the face: its
// normal is the unmirrored normal reflected in the copy's axes (an odd count of mirrors turns the
// corners round, an even count keeps them).
TEST_F(MqoLoaderTest, MirroredCopiesOfEveryFaceFaceOutward) {
  const std::string doc =
      "Metasequoia Document\nFormat Text Ver 1.0\n"
      "Object \"m\" {\n\tmirror 1\n\tmirror_axis 7\n\tvertex 7 {\n"
      "\t\t1 1 1\n\t\t3 1 2\n\t\t3 3 3\n\t\t1 3 2\n\t\t2 4 5\n\t\t4 2 1\n\t\t5 5 4\n\t}\n"
      "\tface 3 {\n\t\t3 V(0 1 2)\n\t\t4 V(0 1 2 3)\n\t\t5 V(0 1 5 6 4)\n\t}\n}\nEof\n";
  ASSERT_EQ(0, Build(MQO_BuildReadModel, Text(doc)));
  MV1_READ_MESH *mesh = Frame(L"m")->MeshFirst;
  ASSERT_NE(nullptr, mesh);
  ASSERT_EQ(7 * 8, mesh->PositionCount);
  ASSERT_EQ(3 * 8, mesh->FaceCount);
  for (int f = 0; f < 3; ++f) {
    const VEC3F n = FaceNormal(mesh, mesh->Faces[f]);
    ASSERT_GT(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 0.5f);
    for (int copy = 1; copy < 8; ++copy) {  // copy k mirrors the axes of the bits of k
      SCOPED_TRACE(testing::Message() << "face " << f << " copy " << copy);
      const MV1_READ_FACE &face = mesh->Faces[copy * 3 + f];
      ASSERT_EQ(mesh->Faces[f].IndexCount, face.IndexCount);
      const VEC3F m = FaceNormal(mesh, face);
      EXPECT_NEAR((copy & 1) ? -n.x : n.x, m.x, 1e-4f);
      EXPECT_NEAR((copy & 2) ? -n.y : n.y, m.y, 1e-4f);
      EXPECT_NEAR((copy & 4) ? -n.z : n.z, m.z, 1e-4f);
    }
  }
}

// COL gives every corner its colour, however long the face: byte k of a value is channel k, times
// the material's diffuse.
TEST_F(MqoLoaderTest, EveryCornerOfALongFaceTakesItsColour) {
  const int n = 300;
  std::string vertices, corners, colours;
  for (int k = 0; k < n; ++k) {
    const double a = 6.283185307179586 * k / n;
    vertices += "\t\t" + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
    corners += (k ? " " : "") + std::to_string(k);
    colours += (k ? " " : "") + std::to_string(0xFF000000u | uint32_t(k & 0xFF));
  }
  const std::string doc = "Metasequoia Document\nFormat Text Ver 1.0\nMaterial 1 {\n\t\"m\" col(0.5 1 1 1) dif(1)\n}\n"
                          "Object \"o\" {\n\tvertex " + std::to_string(n) + " {\n" + vertices + "\t}\n\tface 1 {\n\t\t" +
                          std::to_string(n) + " V(" + corners + ") M(0) COL(" + colours + ")\n\t}\n}\nEof\n";
  ASSERT_EQ(0, Build(MQO_BuildReadModel, Text(doc)));
  MV1_READ_MESH *mesh = Frame(L"o")->MeshFirst;
  ASSERT_NE(nullptr, mesh);
  ASSERT_EQ(1, mesh->FaceCount);
  ASSERT_EQ(uint32_t(n), mesh->Faces[0].IndexCount);
  for (const int k : {0, 1, 255, 256, 257, 299}) {
    SCOPED_TRACE(k);
    const COLOR_RGBAF c = mesh->VertexColors[mesh->Faces[0].VertexColorIndex[k]];
    EXPECT_FLOAT_EQ(float(k & 0xFF) / 255.0f * 0.5f, c.r);
    EXPECT_FLOAT_EQ(0.0f, c.g);
    EXPECT_FLOAT_EQ(0.0f, c.b);
    EXPECT_FLOAT_EQ(1.0f, c.a);
  }
}

// Numbers go through the library's parsers: a word reads as 0 and a value past the int range as
// 2147483647, so "mirror_axis" of 4294967297 mirrors all three axes (eight copies).
TEST_F(MqoLoaderTest, AttributeValuesReadAsTheLibraryParsersRead) {
  const struct {
    const char *axis;
    int copies;
  } cases[] = {{"3", 4}, {"4294967297", 8}, {"x", 1}, {"-1", 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.axis);
    const std::string doc = std::string("Metasequoia Document\nFormat Text Ver 1.0\nObject \"m\" {\n\tvisible on\n\tmirror 1\n"
                                        "\tmirror_axis ") +
                            c.axis + "\n\tvertex 3 {\n\t\t1 1 1\n\t\t2 1 1\n\t\t1 2 1\n\t}\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\nEof\n";
    ASSERT_EQ(0, Build(MQO_BuildReadModel, Text(doc)));
    EXPECT_EQ(0, Frame(L"m")->Visible);
    ASSERT_NE(nullptr, Frame(L"m")->MeshFirst);
    EXPECT_EQ(c.copies, Frame(L"m")->MeshFirst->FaceCount);
  }
  // A character that starts no token inside an object is refused, not stepped over.
  ExpectCleanFailure(MV1LoadMQO,
                     Text("Metasequoia Document\nFormat Text Ver 1.0\nObject \"m\" {\n\tvertex 3 {\n\t\t1 1 1\n"
                          "\t\t2 1 1\n\t\t1 2 1\n\t}\n\t# note\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\nEof\n"),
                     1, "Object m チャンクの解析中にエラーが発生しました");
}

// The object's transform is scale, then the X, Y and Z turns (x = -p, y = -h, z = b), then the
// translation (z negated): points worked by hand through that order come back as the local points.
// An "aplane" before "tex" on a line is lost with the texture it made.
TEST_F(MqoLoaderTest, TransformOrderAndAnAlphaMapBeforeItsTexture) {
  const std::string doc =
      "Metasequoia Document\nFormat Text Ver 1.0\n"
      "Material 1 {\n\t\"m\" aplane(\"x_a.png\") tex(\"x.png\")\n}\n"
      "Object \"t\" {\n\tscale 2 3 4\n\trotation 90 90 90\n\ttranslation 1 2 3\n"
      "\tvertex 3 {\n\t\t1 2 1\n\t\t1 5 3\n\t\t-3 2 3\n\t}\n\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n}\nEof\n";
  ASSERT_EQ(0, Build(MQO_BuildReadModel, Text(doc)));
  MV1_READ_FRAME *frame = Frame(L"t");
  ASSERT_NE(nullptr, frame);
  ASSERT_NE(nullptr, frame->MeshFirst);
  const float local[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(local[i][0], frame->MeshFirst->Positions[i].x, 1e-4f);
    EXPECT_NEAR(local[i][1], frame->MeshFirst->Positions[i].y, 1e-4f);
    EXPECT_NEAR(local[i][2], frame->MeshFirst->Positions[i].z, 1e-4f);
  }
  EXPECT_FLOAT_EQ(1.0f, frame->Matrix.m[3][0]);
  EXPECT_FLOAT_EQ(2.0f, frame->Matrix.m[3][1]);
  EXPECT_FLOAT_EQ(-3.0f, frame->Matrix.m[3][2]);
  MV1_READ_MATERIAL *m = rm.MaterialFirst;
  ASSERT_EQ(1, m->DiffuseLayerCount);
  EXPECT_EQ(std::wstring(L"x.png"), m->DiffuseTextures[0]->NameW);
  EXPECT_EQ(nullptr, m->DiffuseTextures[0]->AlphaFilePathW);
}

// ---- Zip writer ----

struct ZipEntry {
  std::string name;
  std::string data;
  int method = 8;           // 0 stored, 8 deflated
  bool descriptor = false;  // sizes after the data instead of in the local header
};

Bytes Deflate(const std::string &data) {
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(data.size())) + 16);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes WriteZip(const std::vector<ZipEntry> &entries, bool directory = true) {
  Bytes out, central;
  auto u16 = [](Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](Bytes &b, uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
  };
  for (const ZipEntry &e : entries) {
    const Bytes packed = e.method == 8 ? Deflate(e.data) : Bytes(e.data.begin(), e.data.end());
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(e.data.data()), uInt(e.data.size())));
    const uint32_t at = uint32_t(out.size());
    u32(out, 0x04034B50);
    u16(out, 20);
    u16(out, e.descriptor ? 8 : 0);
    u16(out, uint32_t(e.method));
    u32(out, 0);
    u32(out, e.descriptor ? 0 : crc);
    u32(out, e.descriptor ? 0 : uint32_t(packed.size()));
    u32(out, e.descriptor ? 0 : uint32_t(e.data.size()));
    u16(out, uint32_t(e.name.size()));
    u16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), packed.begin(), packed.end());
    if (e.descriptor) {
      u32(out, 0x08074B50);
      u32(out, crc);
      u32(out, uint32_t(packed.size()));
      u32(out, uint32_t(e.data.size()));
    }
    u32(central, 0x02014B50);
    u16(central, 20);
    u16(central, 20);
    u16(central, e.descriptor ? 8 : 0);
    u16(central, uint32_t(e.method));
    u32(central, 0);
    u32(central, crc);
    u32(central, uint32_t(packed.size()));
    u32(central, uint32_t(e.data.size()));
    u16(central, uint32_t(e.name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, 0);
    u32(central, at);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  if (!directory) return out;
  const uint32_t dirAt = uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  u32(out, 0x06054B50);
  u16(out, 0);
  u16(out, 0);
  u16(out, uint32_t(entries.size()));
  u16(out, uint32_t(entries.size()));
  u32(out, uint32_t(central.size()));
  u32(out, dirAt);
  u16(out, 0);
  return out;
}

// UTF-8 document: the object's name is 体 (E4 BD 93).
const std::string kUtf8Doc =
    "Metasequoia Document\r\nFormat Text Ver 1.1\r\nCodePage utf8\r\n"
    "Object \"\xE4\xBD\x93\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\nEof\n";

TEST_F(MqoLoaderTest, ZipArchivesOfEveryEntryKind) {
  const struct {
    const char *name;
    std::vector<ZipEntry> entries;
    bool directory;
  } cases[] = {
      {"deflated", {{"model.mqo", kUtf8Doc, 8, false}}, true},
      {"stored", {{"model.mqo", kUtf8Doc, 0, false}}, true},
      {"data descriptor", {{"model.mqo", kUtf8Doc, 8, true}}, true},
      {"second entry", {{"readme.txt", "hello", 8, true}, {"model.mqo", kUtf8Doc, 8, false}}, true},
      {"no directory, second entry", {{"readme.txt", "hello", 0, false}, {"model.mqo", kUtf8Doc, 8, false}}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, Build(MQO_BuildReadModel, WriteZip(c.entries, c.directory)));
    EXPECT_EQ(65001, rm.CharCodeFormat);
    ASSERT_NE(nullptr, Frame(L"\x4F53"));
    EXPECT_EQ(3, Frame(L"\x4F53")->MeshFirst->PositionCount);
  }
  // Declined: no .mqo entry, or a descriptor entry before it with no directory to give its size.
  EXPECT_EQ(-2, Build(MQO_BuildReadModel, WriteZip({{"a.txt", "x", 8, false}})));
  EXPECT_EQ(-2, Build(MQO_BuildReadModel, WriteZip({{"a.txt", "x", 8, true}, {"m.mqo", kUtf8Doc, 8, false}}, false)));
}

TEST_F(MqoLoaderTest, DamagedDocumentsFailCleanly) {
  const std::string head = "Metasequoia Document\nFormat Text Ver 1.0\n";
  const std::string obj = "Object \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 1 {\n\t\t";
  const struct {
    const char *name;
    Bytes file;
  } cases[] = {
      {"material count negative", Text(head + "Material -1 {\n}\n")},
      {"material without (", Text(head + "Material 1 {\n\t\"m\" col 1 1 1 1)\n}\n")},
      {"material without )", Text(head + "Material 1 {\n\t\"m\" col(1 1 1 1\n}\n")},
      {"material name not quoted", Text(head + "Material 1 {\n\tm col(1 1 1 1)\n}\n")},
      {"material chunk not closed", Text(head + "Material 1 {\n\t\"m\" col(1 1 1 1)\n")},
      {"vertex index past the vertices", Text(head + obj + "3 V(0 1 3)\n\t}\n}\n")},
      {"negative vertex index", Text(head + obj + "3 V(0 -1 2)\n\t}\n}\n")},
      {"material number past the materials", Text(head + obj + "3 V(0 1 2) M(4)\n\t}\n}\n")},
      {"face without V", Text(head + obj + "3 (0 1 2)\n\t}\n}\n")},
      {"face list not closed", Text(head + obj + "3 V(0 1 2)\n")},
      {"huge vertex count", Text(head + "Object \"o\" {\n\tvertex 999999999 {\n")},
      {"zip entry past the file", [] {
         Bytes z = WriteZip({{"model.mqo", kUtf8Doc, 8, false}});
         z[z.size() - 22 + 16] = 0;  // directory offset 0 makes the first central record a local one
         Bytes only = WriteZip({{"model.mqo", kUtf8Doc, 8, false}}, false);
         only[18] = 0xFF;
         only[19] = 0xFF;
         only[20] = 0xFF;
         return only;
       }()},
      {"zip with a lying size", [] {
         Bytes z = WriteZip({{"model.mqo", kUtf8Doc, 8, false}}, false);
         z[22] = 0xFF;
         z[23] = 0xFF;
         z[24] = 0xFF;
         z[25] = 0x7F;
         return z;
       }()},
      {"zip with broken deflate data", [] {
         Bytes z = WriteZip({{"model.mqo", kUtf8Doc, 8, false}}, false);
         for (size_t i = 30 + 9; i < 30 + 9 + 8; ++i) z[i] ^= 0x5A;
         return z;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "zip entry past the file") {
      // Declined silently: the archive no longer holds the entry it names.
      ExpectCleanFailure(MV1LoadMQO, c.file, 0);
      continue;
    }
    ExpectCleanFailure(MV1LoadMQO, c.file, 1);
  }
}

// An object's parent is the frame made last one level above it, whatever objects of smaller depth
// came between; a count that cannot be read is logged as -1.
TEST_F(MqoLoaderTest, DepthsAndUnreadableMaterialCounts) {
  auto object = [](const char *name, int depth) {
    return std::string("Object \"") + name + "\" {\n\tdepth " + std::to_string(depth) +
           "\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\n";
  };
  const std::string head = "Metasequoia Document\nFormat Text Ver 1.0\n";
  ASSERT_EQ(0, Build(MQO_BuildReadModel,
                     Text(head + object("a", 0) + object("b", 1) + object("c", 0) + object("d", 2) + "Eof\n")));
  ASSERT_NE(nullptr, Frame(L"d"));
  EXPECT_EQ(Frame(L"b"), Frame(L"d")->Parent);
  EXPECT_EQ(Frame(L"a"), Frame(L"b")->Parent);
  EXPECT_EQ(nullptr, Frame(L"c")->Parent);
  // An object with nothing at the level above is top-level but keeps its depth: the next deeper
  // object hangs under it, and one at its own depth finds no parent either.
  ASSERT_EQ(0, Build(MQO_BuildReadModel, Text(head + object("a", 1) + object("b", 2) + object("c", 1) + "Eof\n")));
  ASSERT_NE(nullptr, Frame(L"c"));
  EXPECT_EQ(nullptr, Frame(L"a")->Parent);
  EXPECT_EQ(Frame(L"a"), Frame(L"b")->Parent);
  EXPECT_EQ(nullptr, Frame(L"c")->Parent);
  ExpectCleanFailure(MV1LoadMQO, Text(head + "Material @ {\n}\n"), 1, "( -1 )");
}

// An object without a face list keeps its mesh of vertices (it is a face list that left no face
// which takes the mesh out), and the converter makes a model base of it.
TEST_F(MqoLoaderTest, AnObjectWithoutAFaceListKeepsItsVertexMesh) {
  const std::string vertices = "\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n";
  const Bytes file = Text("Metasequoia Document\nFormat Text Ver 1.0\nObject \"v\" {\n" + vertices + "}\nObject \"e\" {\n" +
                          vertices + "\tface 1 {\n\t\t2 V(0 1)\n\t}\n}\nEof\n");
  ASSERT_EQ(0, Build(MQO_BuildReadModel, file));
  ASSERT_NE(nullptr, Frame(L"v"));
  ASSERT_NE(nullptr, Frame(L"v")->MeshFirst);
  EXPECT_EQ(3, Frame(L"v")->MeshFirst->PositionCount);
  EXPECT_EQ(0, Frame(L"v")->MeshFirst->FaceCount);
  ASSERT_NE(nullptr, Frame(L"e"));
  EXPECT_EQ(nullptr, Frame(L"e")->MeshFirst);
  SetSource(file);
  const int blocks = Memory_GetAllocCount();
  const int base = MV1LoadMQO(source, 0);
  EXPECT_GE(base, 0);
  if (base >= 0) Handle_Delete(base);
  EXPECT_EQ(blocks, Memory_GetAllocCount());
}

// What a later version of the format adds is passed over: a face part of a name this reader does
// not know, with its values, and a block inside an object with the blocks nested in it; the parts
// and chunks after them are read as usual.
TEST_F(MqoLoaderTest, LaterVersionsFacePartsAndNestedBlocksArePassedOver) {
  const std::string head = "Metasequoia Document\nFormat Text Ver 1.0\nObject \"o\" {\n";
  const std::string vertices = "\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n";
  const struct {
    const char *name;
    std::string doc;
  } cases[] = {
      {"a face part of another name before the UVs",
       head + vertices + "\tface 1 {\n\t\t3 V(0 1 2) UID(7 8) UV(0 0.25 1 0.5 1 0.75)\n\t}\n}\nEof\n"},
      {"a nested block before the vertices",
       head + "\tvertexattr {\n\t\tuid {\n\t\t\t1\n\t\t\t2\n\t\t\t3\n\t\t}\n\t}\n" + vertices +
           "\tface 1 {\n\t\t3 V(0 1 2) UV(0 0.25 1 0.5 1 0.75)\n\t}\n}\nEof\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, Build(MQO_BuildReadModel, Text(c.doc)));
    ASSERT_NE(nullptr, Frame(L"o"));
    MV1_READ_MESH *mesh = Frame(L"o")->MeshFirst;
    ASSERT_NE(nullptr, mesh);
    EXPECT_EQ(3, mesh->PositionCount);
    ASSERT_EQ(1, mesh->FaceCount);
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(0.25f * float(k + 1), mesh->UVs[0][mesh->Faces[0].UVIndex[0][k] * 4 + 1]) << "corner " << k;
    }
  }
}

// A face of more than 65536 corners and a face list of more than 2^26 faces are refused at their
// counts, before anything after the count is read (here a corner past the vertices, which would
// fail with a line of its own).
TEST_F(MqoLoaderTest, CornerAndFaceCountsPastTheirBoundsAreRefusedAtTheCount) {
  const std::string head = "Metasequoia Document\nFormat Text Ver 1.0\nObject \"o\" {\n"
                           "\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n";
  std::string corners;
  for (int k = 0; k < 65537; ++k) corners += k == 1 ? " 9" : (k ? " 0" : "0");
  const struct {
    const char *name;
    std::string doc;
  } cases[] = {
      {"65537 corners", head + "\tface 1 {\n\t\t65537 V(" + corners + ")\n\t}\n}\nEof\n"},
      {"2^26 + 1 faces", head + "\tface 67108865 {\n\t\t3 V(0 9 2)\n\t}\n}\nEof\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCleanFailure(MV1LoadMQO, Text(c.doc), 1, "Object o チャンクの face の数の取得に失敗しました");
  }
}

TEST_F(MqoLoaderTest, MutatedFilesNeverCrashOrLeak) {
  const std::vector<Bytes> fixtures = {Text(kMqo), WriteZip({{"model.mqo", kMqo, 0, false}}),
                                       WriteZip({{"model.mqo", kUtf8Doc, 8, true}})};
  MutationRun(MV1LoadMQO, MQO_BuildReadModel, fixtures, 3000, 0x5EED0005u);
}

// ---- DirectX .x ----

const char *kXText =
    "xof 0303txt 0032\n"
    "template Header {\n <3D82AB43-62DA-11cf-AB39-0020AF71E433>\n WORD major;\n WORD minor;\n DWORD flags;\n}\n"
    "Header { 1; 0; 1; }\n"
    "# a comment\n"
    "Material Mat1 {\n 1.0; 0.5; 0.25; 0.5;;\n 8.0;\n 0.1; 0.2; 0.3;;\n 0.4; 0.5; 0.6;;\n TextureFilename { \"skin.png\"; }\n}\n"
    "Frame Root {\n"
    " FrameTransformMatrix {\n  1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1;;\n }\n"
    " Frame Bone {\n  FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,0,2,0,1;; }\n }\n"
    " Mesh{\n  4;\n  0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;;\n  2;\n  3;0,1,2;, 4;0,1,2,3;;\n"
    "  MeshNormals {\n   2;\n   0;0;1;, 0;0;-1;;\n   2;\n   3;0,0,0;, 4;1,1,1,1;;\n  }\n"
    "  MeshTextureCoords {\n   4;\n   0.0;0.0;, 1.0;0.0;, 1.0;1.0;, 0.0;1.0;;\n  }\n"
    "  MeshVertexColors {\n   3;\n   0;1.0;0.0;0.0;1.0;;, 2;0.0;1.0;0.0;1.0;;, 0;0.0;0.0;1.0;0.5;;\n  }\n"
    "  MeshMaterialList {\n   2;\n   2;\n   1, 0;;\n   { Mat1 }\n   Material { 0.2; 0.2; 0.2; 1.0;; 1.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n  }\n"
    "  XSkinMeshHeader { 2; 2; 1; }\n"
    "  SkinWeights {\n   \"Bone\";\n   2;\n   1, 2;\n   0.25, 0.75;\n   1,0,0,0,0,1,0,0,0,0,1,0,0,-2,0,1;;\n  }\n"
    " }\n"
    "}\n"
    "AnimationSet Walk {\n"
    " Animation {\n  { Bone }\n"
    "  AnimationKey { 0; 2; 0; 4; 1.0, 0.0, 0.0, 0.0;;, 30; 4; 0.0, 0.0, 1.0, 0.0;;; }\n"
    "  AnimationKey { 2; 2; 0; 3; 0.0, 0.0, 0.0;;, 45; 3; 1.0, 2.0, 3.0;;; }\n"
    "  AnimationKey { 4; 1; 10; 16; 1,0,0,0,0,1,0,0,0,0,1,0,7,8,9,1;;; }\n"
    "  AnimationKey { 9; 1; 10; 1; 1.0;;; }\n"
    " }\n"
    "}\n";

// A binary writer from the token layout: NAME, STRING, INTEGER_LIST and FLOAT_LIST tokens and braces.
struct XBin {
  Bytes b;
  bool doubles = false;
  void u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void name(const std::string &s) {
    u16(1);
    u32(uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  void string(const std::string &s) {
    u16(2);
    u32(uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    u16(0x14);  // its terminator token
  }
  void ints(std::vector<uint32_t> v) {
    u16(6);
    u32(uint32_t(v.size()));
    for (uint32_t x : v) u32(x);
  }
  void floats(std::vector<double> v) {
    u16(7);
    u32(uint32_t(v.size()));
    for (double x : v) {
      if (doubles) {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        u32(uint32_t(bits));
        u32(uint32_t(bits >> 32));
      } else {
        const float f = float(x);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        u32(bits);
      }
    }
  }
  void open() { u16(10); }
  void close() { u16(11); }
  // The file's header, its float size from doubles.
  void head() {
    const std::string h = std::string("xof 0303bin ") + (doubles ? "0064" : "0032");
    b.insert(b.end(), h.begin(), h.end());
  }
};

Bytes XBinary(bool doubles, int faceCorners = 4) {
  XBin x;
  x.doubles = doubles;
  x.head();
  x.name("Header");
  x.open();
  x.ints({1, 0, 1});
  x.close();
  x.name("Material");
  x.name("Mat1");
  x.open();
  x.floats({1.0, 0.5, 0.25, 0.5, 8.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
  x.name("TextureFilename");
  x.open();
  x.string("skin.png");
  x.close();
  x.close();
  x.name("Frame");
  x.name("Root");
  x.open();
  x.name("FrameTransformMatrix");
  x.open();
  x.floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
  x.close();
  x.name("Frame");
  x.name("Bone");
  x.open();
  x.name("FrameTransformMatrix");
  x.open();
  x.floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1});
  x.close();
  x.close();
  x.name("Mesh");
  x.open();
  std::vector<double> positions;
  for (uint32_t i = 0; i < uint32_t(std::max(4, faceCorners)); ++i) {
    positions.insert(positions.end(), {double(i % 2), double(i / 2 % 2), double(i) * 0.01});
  }
  x.ints({uint32_t(positions.size() / 3)});
  x.floats(positions);
  std::vector<uint32_t> faces = {2, 3, 0, 1, 2, uint32_t(faceCorners)};
  for (int k = 0; k < faceCorners; ++k) faces.push_back(uint32_t(k));
  x.ints(faces);
  x.name("MeshVertexColors");
  x.open();
  x.ints({3});
  x.ints({0});
  x.floats({1, 0, 0, 1});
  x.ints({2});
  x.floats({0, 1, 0, 1});
  x.ints({0});
  x.floats({0, 0, 1, 0.5});
  x.close();
  x.name("MeshMaterialList");
  x.open();
  x.ints({2, 2, 1, 0});
  x.open();
  x.name("Mat1");
  x.close();
  x.name("Material");
  x.open();
  x.floats({0.2, 0.2, 0.2, 1, 1, 0, 0, 0, 0, 0, 0});
  x.close();
  x.close();
  x.name("SkinWeights");
  x.open();
  x.string("Bone");
  x.ints({2, 1, 2});
  x.floats({0.25, 0.75, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, 0, 1});
  x.close();
  x.close();
  x.close();
  x.name("AnimationSet");
  x.name("Walk");
  x.open();
  x.name("Animation");
  x.open();
  x.open();
  x.name("Bone");
  x.close();
  x.name("AnimationKey");
  x.open();
  x.ints({0, 2, 0, 4});
  x.floats({1, 0, 0, 0});
  x.ints({30, 4});
  x.floats({0, 0, 1, 0});
  x.close();
  x.name("AnimationKey");
  x.open();
  x.ints({2, 2, 0, 3});
  x.floats({0, 0, 0});
  x.ints({45, 3});
  x.floats({1, 2, 3});
  x.close();
  x.close();
  x.close();
  return x.b;
}

class XLoaderTest : public ModelLoaderTest {
 protected:
  // What the text and binary fixtures share, checked against the values written.
  void ExpectCommon(bool withNormals) {
    MV1_READ_FRAME *root = Frame(L"Root"), *bone = Frame(L"Bone");
    ASSERT_NE(nullptr, root);
    ASSERT_NE(nullptr, bone);
    EXPECT_EQ(nullptr, Frame(L"XTopFrame"));
    EXPECT_EQ(root, bone->Parent);
    EXPECT_FLOAT_EQ(6.0f, root->Matrix.m[3][1]);
    EXPECT_FLOAT_EQ(2.0f, bone->Matrix.m[3][1]);
    // The unnamed mesh lies on its frame.
    MV1_READ_MESH *mesh = root->MeshFirst;
    ASSERT_NE(nullptr, mesh);
    ASSERT_EQ(2, mesh->FaceCount);
    EXPECT_EQ(3u, mesh->Faces[0].IndexCount);
    EXPECT_EQ(2u, mesh->Faces[0].VertexIndex[2]);
    // Materials: the list's child materials first, then those named by reference; faces by the list.
    ASSERT_EQ(2, mesh->MaterialCount);
    MV1_READ_MATERIAL *mat1 = mesh->Materials[1];
    EXPECT_EQ(std::string("Mat1"), mat1->Name);
    EXPECT_EQ(mat1, mesh->Materials[mesh->Faces[0].MaterialIndex]);
    EXPECT_FLOAT_EQ(0.2f, mesh->Materials[mesh->Faces[1].MaterialIndex]->Diffuse.r);
    EXPECT_FLOAT_EQ(0.5f, mat1->Diffuse.g);
    EXPECT_FLOAT_EQ(1.0f, mat1->Diffuse.a);
    EXPECT_EQ(127, mat1->DrawBlendParam);
    EXPECT_FLOAT_EQ(8.0f, mat1->Power);
    EXPECT_FLOAT_EQ(0.3f, mat1->Specular.b);
    EXPECT_FLOAT_EQ(0.6f, mat1->Emissive.b);
    ASSERT_EQ(1, mat1->DiffuseLayerCount);
    EXPECT_EQ(std::wstring(L"skin.png"), mat1->DiffuseTextures[0]->NameW);
    // Vertex colours: vertex 0 named twice takes the later entry; vertex 1 is white.
    ASSERT_EQ(4, mesh->VertexColorCount);
    const COLOR_RGBAF v0 = mesh->VertexColors[mesh->Faces[0].VertexColorIndex[0]];
    EXPECT_FLOAT_EQ(1.0f, v0.b);
    EXPECT_FLOAT_EQ(0.5f, v0.a);
    const COLOR_RGBAF v1 = mesh->VertexColors[mesh->Faces[0].VertexColorIndex[1]];
    EXPECT_FLOAT_EQ(1.0f, v1.r);
    EXPECT_FLOAT_EQ(1.0f, v1.g);
    EXPECT_FLOAT_EQ(1.0f, mesh->VertexColors[mesh->Faces[0].VertexColorIndex[2]].g);
    if (withNormals) {
      ASSERT_EQ(2, mesh->NormalCount);
      EXPECT_EQ(1u, mesh->Faces[1].NormalIndex[3]);
      EXPECT_EQ(-1.0f, mesh->Normals[1].z);
    }
    // Skin weights to the frame the node name gives.
    ASSERT_EQ(1, mesh->SkinWeightCount);
    EXPECT_EQ(bone->Index, mesh->SkinWeights[0]->BoneFrame);
    ASSERT_EQ(2, mesh->SkinWeights[0]->DataCount);
    EXPECT_EQ(2u, mesh->SkinWeights[0]->Data[1].PositionIndex);
    EXPECT_FLOAT_EQ(0.75f, mesh->SkinWeights[0]->Data[1].Weight);
    EXPECT_FLOAT_EQ(-2.0f, mesh->SkinWeights[0]->ModelLocalMatrix.m[3][1]);
    // Animation: the quaternion (w, x, y, z) = (1, 0, 0, 0) is stored (0, 0, 0, 1).
    MV1_READ_ANIMSET *set = AnimSet(L"Walk");
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(45.0f, set->MaxTime);
    MV1_READ_ANIM *anim = AnimOf(set, bone);
    ASSERT_NE(nullptr, anim);
    MV1_READ_KEYSET *q = KeySet(anim, 0x0000), *t = KeySet(anim, 0x0A01);
    ASSERT_NE(nullptr, q);
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(2, q->Num);
    const float *qv = static_cast<float *>(q->KeyData);
    EXPECT_EQ(1.0f, qv[3]);
    EXPECT_EQ(0.0f, qv[0]);
    EXPECT_EQ(1.0f, qv[4 + 1]);  // (0, 0, 1, 0) as w, x, y, z: y = 1
    EXPECT_EQ(30.0f, q->KeyTime[1]);
    EXPECT_EQ(3.0f, static_cast<float *>(t->KeyData)[5]);
  }
};

TEST_F(XLoaderTest, TextFileReadsAsWritten) {
  ASSERT_EQ(0, Build(XFile_BuildFromImage, Text(kXText)));
  ExpectCommon(true);
  MV1_READ_ANIM *anim = AnimOf(AnimSet(L"Walk"), Frame(L"Bone"));
  MV1_READ_KEYSET *m = KeySet(anim, 0x0F02);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(8.0f, static_cast<float *>(m->KeyData)[10]);  // row 3, column 1 of 4 x 3
  EXPECT_EQ(3, anim->KeySetCount);  // the key type 9 adds nothing
}

TEST_F(XLoaderTest, BinaryFilesOfBothFloatSizes) {
  for (bool doubles : {false, true}) {
    SCOPED_TRACE(doubles);
    ASSERT_EQ(0, Build(XFile_BuildFromImage, XBinary(doubles)));
    ExpectCommon(false);
    EXPECT_FLOAT_EQ(0.03f, Frame(L"Root")->MeshFirst->Positions[3].z);
  }
}

TEST_F(XLoaderTest, LongFacesAndTopLevelMeshes) {
  ASSERT_EQ(0, Build(XFile_BuildFromImage, XBinary(false, 33)));
  MV1_READ_MESH *mesh = Frame(L"Root")->MeshFirst;
  ASSERT_EQ(33u, mesh->Faces[1].IndexCount);
  EXPECT_EQ(32u, mesh->Faces[1].VertexIndex[32]);
  std::string face = "33;";
  for (int k = 0; k < 33; ++k) face += std::to_string(k) + (k < 32 ? "," : ";;");
  std::string verts;
  for (int k = 0; k < 33; ++k) verts += "0;0;" + std::to_string(k) + ";" + (k < 32 ? "," : ";");
  const std::string doc = "xof 0302txt 0032\nMesh Body {\n33;\n" + verts + "\n1;\n" + face + "\n}\nMesh {\n3;0;0;0;,1;0;0;,0;1;0;;\n1;3;0,1,2;;\n}\n";
  ASSERT_EQ(0, Build(XFile_BuildFromImage, Text(doc)));
  ASSERT_NE(nullptr, Frame(L"Body"));
  EXPECT_EQ(33u, Frame(L"Body")->MeshFirst->Faces[0].IndexCount);
  EXPECT_EQ(32u, Frame(L"Body")->MeshFirst->Faces[0].VertexIndex[32]);
  ASSERT_NE(nullptr, Frame(L"Mesh"));  // the unnamed top-level mesh
  EXPECT_EQ(std::string("Normal"), Frame(L"Mesh")->MeshFirst->Materials[0]->Name);
}

// A material list may declare any number of materials above its largest index; the count then has
// to match the materials the list holds.
TEST_F(XLoaderTest, AMaterialCountPast65536IsCheckedAgainstItsMaterials) {
  const std::string mesh = "Mesh {\n3;0;0;0;,1;0;0;,0;1;0;;\n1;3;0,1,2;;\n";
  ExpectCleanFailure(MV1LoadXFile,
                     Text("xof 0303txt 0032\n" + mesh +
                          "MeshMaterialList { 70000; 1; 0;; Material {1;1;1;1;;1;0;0;0;;0;0;0;;} }\n}\n"),
                     1, "( 70000 )");
}

TEST_F(XLoaderTest, RefusedAndDamagedFiles) {
  const std::string mesh = "Mesh {\n3;0;0;0;,1;0;0;,0;1;0;;\n1;3;0,1,2;;\n";
  const struct {
    const char *name;
    std::string file;
    int lines;
  } cases[] = {
      {"compressed", "xof 0303tzip0032\x10\x00\x00\x00", 1},
      {"unclosed object", "xof 0303txt 0032\nFrame A {\n" + mesh + "}\n", 1},
      {"material index equal to the count", "xof 0303txt 0032\n" + mesh + "MeshMaterialList { 1; 1; 1;; Material {1;1;1;1;;1;0;0;0;;0;0;0;;} }\n}\n", 2},
      {"no materials", "xof 0303txt 0032\n" + mesh + "MeshMaterialList { 0; 0;; }\n}\n", 2},
      {"face index past the positions", "xof 0303txt 0032\nMesh {\n3;0;0;0;,1;0;0;,0;1;0;;\n1;3;0,1,3;;\n}\n", 1},
      {"coordinates that do not match", "xof 0303txt 0032\n" + mesh + "MeshTextureCoords { 2; 0;0;, 1;1;; }\n}\n", 1},
      {"count past the data", "xof 0303txt 0032\nMesh {\n99999999;0;0;0;;\n}\n", 1},
      {"nesting too deep", "xof 0303txt 0032\n" + [] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "Frame F" + std::to_string(i) + " {\n";
         return s;
       }(), 2},
      {"binary list past the end", [] {
         Bytes b = XBinary(false);
         b.resize(b.size() / 2);
         return std::string(b.begin(), b.end());
       }(), 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCleanFailure(MV1LoadXFile, Text(c.file), c.lines);
  }
  ExpectCleanFailure(MV1LoadXFile, Text("xo"), 0);
}

// The lists of a small binary file, one per template field, each of the size its template reads.
struct XBinLists {
  std::vector<double> material = {1, 1, 1, 1, 5, 0, 0, 0, 0, 0, 0};
  bool materialAsIntegers = false;
  std::vector<std::vector<double>> matrixRows = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 3, 0, 1}};
  std::vector<double> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  std::vector<double> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  std::vector<double> coords = {0, 0, 1, 0, 1, 1, 0, 1};
  std::vector<uint32_t> materialList = {1, 2, 0, 0};
  bool materialListAsFloats = false;
  std::vector<uint32_t> skinHeader = {2, 2, 1};
  std::vector<uint32_t> skinIndices = {2, 1, 2};
  std::vector<double> skinValues = {0.5, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

Bytes XBinaryOf(const XBinLists &l) {
  XBin x;
  x.head();
  x.name("Material");
  x.name("Mat1");
  x.open();
  if (l.materialAsIntegers) x.ints(std::vector<uint32_t>(l.material.size(), 1));
  else x.floats(l.material);
  x.close();
  x.name("Frame");
  x.name("Bone");
  x.open();
  x.close();
  x.name("Frame");
  x.name("Root");
  x.open();
  x.name("FrameTransformMatrix");
  x.open();
  for (const auto &row : l.matrixRows) x.floats(row);
  x.close();
  x.name("Mesh");
  x.open();
  x.ints({4});
  x.floats(l.positions);
  const std::vector<uint32_t> faces = {2, 3, 0, 1, 2, 3, 0, 2, 3};
  x.ints(faces);
  x.name("MeshNormals");
  x.open();
  x.ints({4});
  x.floats(l.normals);
  x.ints(faces);
  x.close();
  x.name("MeshTextureCoords");
  x.open();
  x.ints({4});
  x.floats(l.coords);
  x.close();
  x.name("MeshMaterialList");
  x.open();
  if (l.materialListAsFloats) x.floats(std::vector<double>(l.materialList.begin(), l.materialList.end()));
  else x.ints(l.materialList);
  x.open();
  x.name("Mat1");
  x.close();
  x.close();
  x.name("XSkinMeshHeader");
  x.open();
  x.ints(l.skinHeader);
  x.close();
  x.name("SkinWeights");
  x.open();
  x.string("Bone");
  x.ints(l.skinIndices);
  x.floats(l.skinValues);
  x.close();
  x.close();
  x.close();
  return x.b;
}

// Every list of the binary form holds exactly what its template reads: one value more or less is
// refused with the template's own line (and the object's), never read on into the next list. The
// material list alone takes its first values and steps over the rest; one short of its indices is
// refused.
TEST_F(XLoaderTest, BinaryListsHoldExactlyTheirTemplatesValues) {
  {
    SCOPED_TRACE("the well-formed file, and its matrix as four row lists");
    ASSERT_EQ(0, Build(XFile_BuildFromImage, XBinaryOf({})));
    MV1_READ_MESH *mesh = Frame(L"Root")->MeshFirst;
    ASSERT_NE(nullptr, mesh);
    EXPECT_EQ(4, mesh->PositionCount);
    EXPECT_EQ(4, mesh->NormalCount);
    EXPECT_EQ(1.0f, mesh->UVs[0][2 * 4 + 1]);
    EXPECT_EQ(5.0f, mesh->Materials[0]->Power);
    ASSERT_EQ(1, mesh->SkinWeightCount);
    EXPECT_EQ(0.5f, mesh->SkinWeights[0]->Data[0].Weight);
    EXPECT_EQ(3.0f, Frame(L"Root")->Matrix.m[3][1]);
    XBinLists rows;
    rows.matrixRows = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 7, 0, 1}};
    ASSERT_EQ(0, Build(XFile_BuildFromImage, XBinaryOf(rows)));
    EXPECT_EQ(7.0f, Frame(L"Root")->Matrix.m[3][1]);
    XBinLists longList;
    longList.materialList = {1, 2, 0, 0, 5, 6};
    ASSERT_EQ(0, Build(XFile_BuildFromImage, XBinaryOf(longList)));
    mesh = Frame(L"Root")->MeshFirst;
    ASSERT_NE(nullptr, mesh);
    ASSERT_EQ(1, mesh->MaterialCount);
    for (int f = 0; f < mesh->FaceCount; ++f) EXPECT_EQ(0u, mesh->Faces[f].MaterialIndex);
  }
  // The counts of the matrix and the skin header are narrow lines that carry their own line feed, so
  // the printf form's line feed leaves an empty line after them.
  struct Case {
    const char *name;
    std::function<void(XBinLists &)> edit;
    const char *line;
    int lines = 2;
  };
  const Case cases[] = {
      {"Material: 12 values", [](XBinLists &l) { l.material.push_back(0); }, "Load XFile : Material Not 11"},
      {"Material: 10 values", [](XBinLists &l) { l.material.pop_back(); }, "Load XFile : Material Not 11"},
      {"Material: integers", [](XBinLists &l) { l.materialAsIntegers = true; }, "Load XFile : Material FloadList"},
      {"Mesh: a position too many", [](XBinLists &l) { l.positions.insert(l.positions.end(), {2, 2, 2}); }, "Load XFile : Mesh Not 12 ( 15 )"},
      {"Mesh: a position short", [](XBinLists &l) { l.positions.resize(9); }, "Load XFile : Mesh Not 12 ( 9 )"},
      {"MeshNormals: a value too many", [](XBinLists &l) { l.normals.push_back(1); }, "Load XFile : MeshNormals Not 12 ( 13 )"},
      {"MeshTextureCoords: a pair too many", [](XBinLists &l) { l.coords.insert(l.coords.end(), {0, 0}); },
       "Load XFile : MeshTextureCorrds Not 8 ( 10 )"},
      {"MeshTextureCoords: a value short", [](XBinLists &l) { l.coords.pop_back(); }, "Load XFile : MeshTextureCorrds Not 8 ( 7 )"},
      {"FrameTransformMatrix: 17 values", [](XBinLists &l) { l.matrixRows[0].push_back(0); },
       "Load XFile : FrameTransformMatrix Not 16 ( 17 )\r\n\r\n", 3},
      {"FrameTransformMatrix: a row of 5", [](XBinLists &l) { l.matrixRows = {{1, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}; },
       "Load XFile : FrameTransformMatrix MatrixLine No.1 Not 4 ( 5 )"},
      {"XSkinMeshHeader: 4 values", [](XBinLists &l) { l.skinHeader.push_back(0); }, "Load XFile : XSkinMeshHeader Not 3 ( 4 )\r\n\r\n", 3},
      {"XSkinMeshHeader: 2 values", [](XBinLists &l) { l.skinHeader.pop_back(); }, "Load XFile : XSkinMeshHeader Not 3 ( 2 )\r\n\r\n", 3},
      {"SkinWeights: an index too many", [](XBinLists &l) { l.skinIndices.push_back(3); },
       "Load XFile : SkinWeights TargetVertex Not 3 ( 4 )"},
      {"SkinWeights: a weight short", [](XBinLists &l) { l.skinValues.pop_back(); }, "Load XFile : SkinWeights WeightValue Not 18 ( 17 )"},
      {"SkinWeights: a weight too many", [](XBinLists &l) { l.skinValues.push_back(0); },
       "Load XFile : SkinWeights WeightValue Not 18 ( 19 )"},
      {"MeshMaterialList: an index short", [](XBinLists &l) { l.materialList.pop_back(); }, "Load XFile : MeshMaterialList Not 4 ( 3 )"},
      {"MeshMaterialList: no face-index count", [](XBinLists &l) { l.materialList = {1}; }, "Load XFile : MeshMaterialList Not 2 ( 1 )"},
      {"MeshMaterialList: floats", [](XBinLists &l) { l.materialListAsFloats = true; }, "Load XFile : MeshMaterialList IntergerList\r\n", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    XBinLists lists;
    c.edit(lists);
    ExpectCleanFailure(MV1LoadXFile, XBinaryOf(lists), c.lines, c.line);
  }
}

// A file that says it is binary but holds text is refused with a line of the .x reader; through the
// model-file load the lone-motion reader, tried last, adds its version line.
// A value that no reader took, loose in a binary frame (an integer, an integer list or a float list),
// is refused with the frame's line: passed over as a name it would swallow the object after it.
TEST_F(XLoaderTest, BinaryValuesLooseInAnObjectAreRefused) {
  for (const int kind : {3, 6, 7}) {
    SCOPED_TRACE(kind);
    XBin x;
    x.head();
    x.name("Frame");
    x.name("Outer");
    x.open();
    if (kind == 3) {
      x.u16(3);
      x.u32(5);
    } else if (kind == 6) {
      x.ints({5});
    } else {
      x.floats({5});
    }
    x.name("Frame");
    x.name("Inner");
    x.open();
    x.close();
    x.close();
    ExpectCleanFailure(MV1LoadXFile, x.b, 1, "Load XFile : オブジェクト Outer");
  }
}

TEST_F(XLoaderTest, ABinaryHeaderOverTextIsRefused) {
  std::string text = kXText;
  text.replace(8, 4, "bin ");
  ExpectCleanFailure(MV1LoadXFile, Text(text), 1, "Load XFile : ");
  for (const auto &file : {text, std::string("xof 0303txt 0032\nFrame A {\n")}) {
    SCOPED_TRACE(file.substr(0, 16));
    WriteBytes("damaged.x", Text(file));
    const std::string before = ReadLog();
    EXPECT_EQ(-1, MV1LoadModelFile("damaged.x"));
    const std::string added = ReadLog().substr(before.size());
    EXPECT_NE(std::string::npos, added.find(file[8] == 'b' ? "Load XFile : " : "EOF")) << added;
    // The lone-motion reader, tried last, ends the lines with its version line; the load adds none.
    EXPECT_EQ(std::string::npos, added.find("Model File")) << added;
    const size_t motion = added.find("VMD Load Error : ");
    ASSERT_NE(std::string::npos, motion) << added;
    EXPECT_EQ(added.size(), added.find('\n', motion) + 1) << added;
    EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
  }
}

// A text document of one mesh whose coordinates are the tokens, three to a position.
std::string XMeshOfTokens(std::vector<std::string> tokens) {
  while (tokens.size() % 3 != 0) tokens.push_back("1");
  const size_t n = tokens.size() / 3;
  std::string doc = "xof 0303txt 0032\nMesh Numbers {\n" + std::to_string(n) + ";\n";
  for (size_t v = 0; v < n; ++v) doc += tokens[v * 3] + ";" + tokens[v * 3 + 1] + ";" + tokens[v * 3 + 2] + ";" + (v + 1 < n ? ",\n" : ";\n");
  return doc + "1;\n3;0,1,2;;\n}\n";
}

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// The bits of Base_Atof's value of each token rounded to float, checked at every coordinate.
void ExpectLibraryNumbers(const MV1_READ_MESH *mesh, const std::vector<std::string> &tokens) {
  ASSERT_EQ(int((tokens.size() + 2) / 3), mesh->PositionCount);
  for (size_t t = 0; t < tokens.size(); ++t) {
    const float want = float(Base_Atof(tokens[t].c_str()));
    EXPECT_EQ(FloatBits(want), FloatBits((&mesh->Positions[t / 3].x)[t % 3])) << tokens[t];
  }
}

// Number tokens that open with a letter or hold no digits are 0, as the library's parser reads them,
// and odd shapes read as far as it reads them.
// The values are worked by hand from the parser's rules: leading codes 9 to 13 and 32 skipped, one
// sign, digits with one point and one exponent, the first other code ends the number, and no digit
// before the exponent gives 0.
TEST_F(XLoaderTest, TextNumbersWithoutDigitsReadAsZero) {
  const std::vector<std::pair<std::string, float>> table = {
      {"nan", 0}, {"-nan", 0}, {"NaN", 0}, {"inf", 0}, {"-inf", 0}, {"Infinity", 0}, {"abc", 0}, {"e5", 0},
      {"+", 0}, {"-", 0}, {".", 0}, {"1e", 1}, {"1e+", 1}, {"1.2.3", 1.2f}, {"--1", 0}, {"0x1p3", 0},
      {"1d5", 1}, {"\v2.5", 2.5f}, {"\f-3", -3}, {"2.5\x82\x4f", 2.5f}, {"4\xb1", 4}};
  std::vector<std::string> tokens;
  for (const auto &entry : table) tokens.push_back(entry.first);
  ASSERT_EQ(0, Build(XFile_BuildFromImage, Text(XMeshOfTokens(tokens))));
  const MV1_READ_MESH *mesh = Frame(L"Numbers")->MeshFirst;
  ExpectLibraryNumbers(mesh, tokens);
  for (size_t t = 0; t < table.size(); ++t) {
    EXPECT_EQ(table[t].second, (&mesh->Positions[t / 3].x)[t % 3]) << table[t].first;
  }
}

// Numbers of the text form are the library's: every coordinate has the bits of Base_Atof's value of
// the same token rounded to float, over tokens of every shape a writer produces and decimal forms of
// the midpoints between neighbouring floats, where a correctly rounded reading and the library's sum
// of digit places round to different floats.
TEST_F(XLoaderTest, TextNumbersAreTheLibraryParsersValues) {
  std::vector<std::string> tokens = {"0", "-0", "0.0", "-0.0", "+1.5", ".5", "-.25", "5.", "1e5", "1E-5", "-2.5e+3",
                                     "3.4028235e38", "1e39", "-1e39", "1e-46", "1.17549435e-38", "123456789012345678901234567890",
                                     "0.1", "0.2", "0.3", "0.30000001192092896", "16777217", "1.00000005960464477539", "7.0e-1f",
                                     "1e400", "1e-400", "1e99999999999", "-1e-99999999", "00000000000000000000001.5",
                                     std::string(300, '7'), "0." + std::string(300, '0') + "1", "1.000000059604644775390625"};
  uint64_t state = 0x5EED0007u;
  auto next = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  char buffer[64];
  for (int i = 0; i < 2000; ++i) {
    const double magnitude = std::ldexp(double(next() % 1000000007) / 1000000007.0, int(next() % 80) - 40);
    const double v = (next() & 1) ? -magnitude : magnitude;
    static const char *const formats[] = {"%.9g", "%.17g", "%f", "%.4f", "%e", "%.20e", "%.3g", "%.25f"};
    std::snprintf(buffer, sizeof(buffer), formats[next() % 8], v);
    tokens.push_back(buffer);
  }
  for (int i = 0; i < 1000; ++i) {
    // Halfway between a float and the next one up: a double, so its decimal form reads back exactly.
    const float f = std::ldexp(float(0x800000 | (next() & 0x7FFFFF)) / float(0x800000), int(next() % 60) - 30);
    const double midpoint = (double(f) + double(std::nextafter(f, 2.0f * f))) / 2;
    std::snprintf(buffer, sizeof(buffer), i % 2 ? "%.17g" : "%.25g", (next() & 1) ? -midpoint : midpoint);
    tokens.push_back(buffer);
  }
  ASSERT_EQ(0, Build(XFile_BuildFromImage, Text(XMeshOfTokens(tokens))));
  ExpectLibraryNumbers(Frame(L"Numbers")->MeshFirst, tokens);
  // The table reaches the tokens where the two readings part.
  int roundedOtherwise = 0;
  for (const std::string &t : tokens)
    roundedOtherwise += FloatBits(float(Base_Atof(t.c_str()))) != FloatBits(float(std::strtod(t.c_str(), nullptr)));
  EXPECT_GT(roundedOtherwise, 100);
}

// Integer tokens are Base_Atoi's: leading white space and a sign, no digits 0, clamped to the int
// range; seen here as key times.
TEST_F(XLoaderTest, TextIntegersAreTheLibraryParsersValues) {
  const std::vector<std::string> tokens = {"0", "7", "-7", "+12x", "007", "2147483647", "2147483648", "-2147483648",
                                           "-2147483649", "99999999999999999999", "00000000000000000000000000012", "1e3",
                                           "1.9", "abc", "-", "\v5", "nan", "4\xb1", "16777217"};
  std::string doc = "xof 0303txt 0032\nFrame Bone {\n}\nAnimationSet Walk {\n Animation {\n  { Bone }\n  AnimationKey {\n   2;\n   " +
                    std::to_string(tokens.size()) + ";\n";
  for (size_t k = 0; k < tokens.size(); ++k) doc += "   " + tokens[k] + "; 3; 0.0, 0.0, 0.0;;" + (k + 1 < tokens.size() ? ",\n" : ";\n");
  doc += "  }\n }\n}\n";
  ASSERT_EQ(0, Build(XFile_BuildFromImage, Text(doc)));
  MV1_READ_KEYSET *keys = KeySet(AnimOf(AnimSet(L"Walk"), Frame(L"Bone")), 0x0A01);
  ASSERT_NE(nullptr, keys);
  ASSERT_EQ(int(tokens.size()), keys->Num);
  for (size_t k = 0; k < tokens.size(); ++k) EXPECT_EQ(float(Base_Atoi(tokens[k].c_str())), keys->KeyTime[k]) << tokens[k];
}

// "#" opens a comment where a token is expected, but not between a value and its separator: there
// the reader passes everything up to the next ";" or ",".
TEST_F(XLoaderTest, HashBetweenAValueAndItsSeparatorIsNoComment) {
  const std::string doc =
      "xof 0303txt 0032\n# a comment line\nMesh M {\n3;\n"
      "1.0 #,2.0\n;3.0;,\n"          // "#," ends the first value: the second is 2.0
      "4.0;#c,d\n5.0;6.0;,\n"        // after the separator "#" is a comment again
      "7.0 // x;9\n;8.0;9.0;;\n"     // "//" is a comment in both places
      "1;\n3;0,1,2;;\n}\n";
  ASSERT_EQ(0, Build(XFile_BuildFromImage, Text(doc)));
  const MV1_READ_MESH *mesh = Frame(L"M")->MeshFirst;
  ASSERT_EQ(3, mesh->PositionCount);
  const float want[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(want[k], (&mesh->Positions[k / 3].x)[k % 3]) << k;
}

// An object of an unknown template whose block never closes is skipped to the end of the data: the
// load stands when no object is open around it, and fails with the end-of-data line when one is.
TEST_F(XLoaderTest, UnknownBlockLeftOpenAtTheEnd) {
  const std::string mesh = "Mesh M {\n3;0;0;0;,1;0;0;,0;1;0;;\n1;3;0,1,2;;\n}\n";
  ASSERT_EQ(0, Build(XFile_BuildFromImage, Text("xof 0303txt 0032\n" + mesh + "Header {\n 1; 0; 1;\n")));
  EXPECT_NE(nullptr, Frame(L"M"));
  ASSERT_EQ(0, Build(XFile_BuildFromImage, Text("xof 0303txt 0032\n" + mesh + "Header")));
  ExpectCleanFailure(MV1LoadXFile, Text("xof 0303txt 0032\nFrame A {\n" + mesh + "Header {\n 1; 0; 1;\n"), 1,
                     "予期しない EOF です");
  // The binary form: a NAME block of no known template, its close brace missing.
  for (bool open : {false, true}) {
    SCOPED_TRACE(open);
    XBin x;
    x.head();
    if (open) {
      x.name("Frame");
      x.name("A");
      x.open();
    }
    x.name("Header");
    x.open();
    x.ints({1, 0, 1});
    if (open) ExpectCleanFailure(MV1LoadXFile, x.b, 1, "予期しない EOF です");
    else EXPECT_EQ(0, Build(XFile_BuildFromImage, x.b));
  }
}

// A text file of one frame holding a grid mesh of n x n quads with normals, coordinates and a
// material list: a fixture of the size of a small real model.
std::string XGridText(int n) {
  const int side = n + 1;
  std::string s = "xof 0303txt 0032\nHeader { 1; 0; 1; }\nMaterial Grey {\n 0.5; 0.5; 0.5; 1.0;;\n 4.0;\n 0.0; 0.0; 0.0;;\n 0.0; 0.0; 0.0;;\n}\n";
  s += "Frame Grid {\n FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n Mesh Plane {\n  " + std::to_string(side * side) + ";\n";
  for (int i = 0; i < side * side; ++i) {
    s += "  " + std::to_string(i % side) + ".0;" + std::to_string(i / side) + ".0;0.0;" + (i + 1 < side * side ? ",\n" : ";\n");
  }
  s += "  " + std::to_string(n * n) + ";\n";
  for (int q = 0; q < n * n; ++q) {
    const int a = q / n * side + q % n;
    s += "  4;" + std::to_string(a) + "," + std::to_string(a + 1) + "," + std::to_string(a + side + 1) + "," +
         std::to_string(a + side) + (q + 1 < n * n ? ";,\n" : ";;\n");
  }
  s += "  MeshNormals {\n   1;\n   0.0;0.0;1.0;;\n   " + std::to_string(n * n) + ";\n";
  for (int q = 0; q < n * n; ++q) s += std::string("   4;0,0,0,0") + (q + 1 < n * n ? ";,\n" : ";;\n");
  s += "  }\n  MeshTextureCoords {\n   " + std::to_string(side * side) + ";\n";
  for (int i = 0; i < side * side; ++i) {
    s += "   " + std::to_string(double(i % side) / n) + ";" + std::to_string(double(i / side) / n) + (i + 1 < side * side ? ";,\n" : ";;\n");
  }
  s += "  }\n  MeshMaterialList {\n   1;\n   " + std::to_string(n * n) + ";\n";
  for (int q = 0; q < n * n; ++q) s += std::string("   0") + (q + 1 < n * n ? ",\n" : ";;\n");
  s += "   { Grey }\n  }\n }\n}\n";
  return s;
}

// Triangles of a read model as the converter makes them: n - 2 for a face of n corners.
int64_t XTriangles(const MV1_READ_MODEL &model) {
  int64_t triangles = 0;
  for (const MV1_READ_MESH *m = model.MeshFirst; m != nullptr; m = m->Next)
    for (int f = 0; f < m->FaceCount; ++f) triangles += m->Faces[f].IndexCount >= 3 ? m->Faces[f].IndexCount - 2 : 0;
  return triangles;
}

// The kinds of damage a copied file meets in the figures run: cut short, a word put in, a few bytes
// taken out, a bit flipped. The 16-byte header stays, so the damage reaches the body.
Bytes XDamaged(Bytes b, std::mt19937 &rng) {
  static const char *const xDamageWords[] = {"Mesh", "Frame", "Header", "xyz", "{", "}", "{ Grey }", "99999999", "-1",
                                            "2147483647", "4294967295", "1.5", ";", ",", "\"", "// note\n", "#", "0"};
  const int edits = 1 + int(rng() % 3);
  for (int e = 0; e < edits && b.size() > 16; ++e) {
    const size_t at = 16 + rng() % (b.size() - 16);
    switch (rng() % 4) {
      case 0: b.resize(std::max<size_t>(at, 17)); break;
      case 1: {
        std::string word = xDamageWords[rng() % (sizeof xDamageWords / sizeof xDamageWords[0])];
        if (rng() % 2 == 0) {
          // A binary word: a token code or a telling count, little-endian.
          static const uint32_t values[] = {1, 3, 6, 7, 10, 11, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFFu, 0x01000000};
          const uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
          word.assign(rng() % 2 ? 2 : 4, '\0');
          for (size_t k = 0; k < word.size(); ++k) word[k] = char(v >> (8 * k));
        } else {
          word = " " + word + " ";
        }
        b.insert(b.begin() + long(at), word.begin(), word.end());
        break;
      }
      case 2: b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng() % 8))); break;
      default: b[at] ^= uint8_t(1u << (rng() % 8)); break;
    }
  }
  return b;
}

// The text up to and including the first `after` (which must be there).
std::string XCutAfter(const std::string &s, const std::string &after) {
  const size_t at = s.find(after);
  EXPECT_NE(std::string::npos, at) << after;
  return at == std::string::npos ? s : s.substr(0, at + after.size());
}

// The text with the first `from` replaced by `to` (which must be there).
std::string XReplaced(std::string s, const std::string &from, const std::string &to) {
  const size_t at = s.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Where the little-endian 32-bit values stand in a binary file (npos when they do not).
size_t XFindWords(const Bytes &b, const std::vector<uint32_t> &words) {
  Bytes pattern;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) pattern.push_back(uint8_t(w >> (8 * k)));
  const auto it = std::search(b.begin(), b.end(), pattern.begin(), pattern.end());
  return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

// Damaged copies of the fixtures: refused with the line that says why, or loaded with exactly the
// triangles the file holds (and a line when the model is left empty).
TEST_F(XLoaderTest, DamagedCopiesAreRefusedOrLoadWhatTheFileHolds) {
  const std::string x = kXText;
  Bytes faceIndexPast = XBinary(false), looseList = XBinary(false), headerCut = XBinary(false);
  {
    const size_t at = XFindWords(faceIndexPast, {2, 3, 0, 1, 2, 4});
    ASSERT_NE(std::string::npos, at);
    faceIndexPast[at + 16] = 9;  // the third corner of the first face
    const std::string colors = "MeshVertexColors";
    const auto name = std::search(looseList.begin(), looseList.end(), colors.begin(), colors.end());
    ASSERT_NE(looseList.end(), name);
    const Bytes list = {6, 0, 2, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0};  // INTEGER_LIST {7, 7}
    looseList.insert(name - 6, list.begin(), list.end());
    headerCut.resize(16 + 12 + 2);  // the Header's NAME and its open brace
  }
  const struct {
    const char *name;
    Bytes file;
    int result;  // 0 loaded, -1 refused
    int lines;
    const char *fragment;
    int64_t triangles;  // when loaded
  } cases[] = {
      {"cut inside the header object", Text(XCutAfter(x, "Header { 1; 0;")), 0, 1, "閉じていないブロック Header", 0},
      {"cut inside a template declaration", Text(XCutAfter(x, "<3D82AB43")), 0, 1, "閉じていないブロック template", 0},
      {"a binary cut after the header's brace", headerCut, 0, 1, "閉じていないブロック Header", 0},
      {"cut inside the positions", Text(XCutAfter(x, "0;0;0;, 1;0;")), -1, 2, "予期しない EOF です", 0},
      {"cut inside the faces", Text(XCutAfter(x, "3;0,1,2;, 4;0,1")), -1, 2, "予期しない EOF です", 0},
      {"cut between the objects of a frame", Text(XCutAfter(x, "4;1,1,1,1;;\n  }\n")), -1, 1, "予期しない EOF です", 0},
      {"face count made larger", Text(XReplaced(x, "  2;\n  3;0,1,2;", "  20;\n  3;0,1,2;")), -1, 1, "( Mesh ) 解析中にエラーが発生しました", 0},
      {"vertex count made larger", Text(XReplaced(x, "Mesh{\n  4;", "Mesh{\n  40;")), -1, 1, "( Mesh ) 解析中にエラーが発生しました", 0},
      {"vertex count made huge", Text(XReplaced(x, "Mesh{\n  4;", "Mesh{\n  2147483647;")), -1, 1, "( Mesh ) 解析中にエラーが発生しました", 0},
      {"keyword in the positions", Text(XReplaced(x, "0;0;0;, 1;0;0;", "0;0;0;, Mesh 1;0;0;")), -1, 1, "( Mesh ) 解析中にエラーが発生しました", 0},
      {"keyword in the faces", Text(XReplaced(x, "3;0,1,2;, 4;", "3;0,1,2;, Frame 4;")), -1, 1, "( Mesh ) 解析中にエラーが発生しました", 0},
      {"keyword in the material indices", Text(XReplaced(x, "   1, 0;;\n", "   1, xyz 0;;\n")), -1, 1,
       "( MeshMaterialList ) 解析中にエラーが発生しました", 0},
      {"face index past the positions", Text(XReplaced(x, "3;0,1,2;, 4;", "3;0,1,7;, 4;")), -1, 1, "( Mesh ) 解析中にエラーが発生しました", 0},
      {"binary face index past the positions", faceIndexPast, -1, 1, "( Mesh ) 解析中にエラーが発生しました", 0},
      {"binary list between a mesh's objects", looseList, -1, 1, "( Mesh ) 解析中にエラーが発生しました", 0},
      {"a word before a close", Text(XReplaced(x, " }\n}\nAnimationSet", " xyz }\n}\nAnimationSet")), 0, 0, nullptr, 3},
      {"the frame's template name damaged", Text(XReplaced(x, "Frame Root {", "Frbme Root {")), 0, 1,
       "知らないテンプレートのブロック 1 個 ( 最後は Frbme )", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.result < 0) {
      ExpectCleanFailure(MV1LoadXFile, c.file, c.lines, c.fragment);
      continue;
    }
    const std::string before = ReadLog();
    ASSERT_EQ(0, Build(XFile_BuildFromImage, c.file));
    const std::string added = ReadLog().substr(before.size());
    EXPECT_EQ(c.lines, CountLines(added)) << added;
    if (c.fragment != nullptr) {
      EXPECT_NE(std::string::npos, added.find(c.fragment)) << added;
    }
    EXPECT_EQ(c.triangles, XTriangles(rm));
  }
  // The word before the close leaves the objects after it in place.
  ASSERT_EQ(0, Build(XFile_BuildFromImage, cases[15].file));
  EXPECT_NE(nullptr, AnimSet(L"Walk"));
}

constexpr double kXSpikyPi = 3.14159265358979323846;

// Each allocation of a text load made to fail in turn: a string of the file that finds no room is
// named in its line (the texture's file name, the skin weights' frame name).
TEST_F(XLoaderTest, AStringWithoutRoomIsNamedInItsLine) {
  bool texture = false, node = false;
  for (int64_t k = 0; k < 4000; ++k) {
    const std::string before = ReadLog();
    MV1Read_TermModel(&rm);
    MV1Read_InitModel(&rm);
    SetSource(Text(kXText));
    Memory_FailAllocation(k);
    const int result = XFile_BuildFromImage(source, &rm);
    const bool finished = Memory_FailAllocation(-1) == 1;
    const std::string added = ReadLog().substr(before.size());
    if (finished) {
      ASSERT_EQ(0, result) << "only a failed allocation fails this load";
      break;
    }
    texture = texture || added.find("Load XFile : 文字列 skin.png を格納するメモリ領域の確保に失敗しました") != std::string::npos;
    node = node || added.find("Load XFile : 文字列 Bone を格納するメモリ領域の確保に失敗しました") != std::string::npos;
  }
  EXPECT_TRUE(texture);
  EXPECT_TRUE(node);
}

// A mesh of `triangles` triangles (0, 1, 2) and one convex face of `corners` corners around the unit
// circle (counter-clockwise), in text or binary.
Bytes XSpikyMesh(int triangles, int corners, bool binary) {
  if (!binary) {
    std::string s = "xof 0303txt 0032\nMesh Spiky {\n" + std::to_string(corners) + ";\n";
    char buffer[64];
    for (int k = 0; k < corners; ++k) {
      const double a = 2 * kXSpikyPi * k / corners;
      std::snprintf(buffer, sizeof(buffer), "%.6f;%.6f;0;%s\n", std::cos(a), std::sin(a), k + 1 < corners ? "," : ";");
      s += buffer;
    }
    s += std::to_string(triangles + 1) + ";\n";
    for (int t = 0; t < triangles; ++t) s += "3;0,1,2;,";
    s += "\n" + std::to_string(corners) + ";";
    for (int k = 0; k < corners; ++k) s += std::to_string(k) + (k + 1 < corners ? "," : ";;\n");
    return Text(s + "}\n");
  }
  XBin x;
  x.head();
  x.name("Mesh");
  x.name("Spiky");
  x.open();
  x.ints({uint32_t(corners)});
  std::vector<double> positions;
  for (int k = 0; k < corners; ++k) positions.insert(positions.end(), {std::cos(2 * kXSpikyPi * k / corners), std::sin(2 * kXSpikyPi * k / corners), 0});
  x.floats(positions);
  std::vector<uint32_t> faces = {uint32_t(triangles + 1)};
  for (int t = 0; t < triangles; ++t) faces.insert(faces.end(), {3, 0, 1, 2});
  faces.push_back(uint32_t(corners));
  for (int k = 0; k < corners; ++k) faces.push_back(uint32_t(k));
  x.ints(faces);
  x.close();
  return x.b;
}

// A few long faces among many short ones: the reader's buffers stay within a multiple of the file's
// size (one buffer of the longest face's room for every face would take faces x corners), and the
// long face comes as triangles that cover it once.
TEST_F(XLoaderTest, LongFacesAmongShortOnesKeepTheHeapWithinTheFilesSize) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    const Bytes file = XSpikyMesh(6000, 6000, binary);
    const int64_t base = Memory_GetAllocTotalSize();
    HeapPeak_Reset();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, Build(XFile_BuildFromImage, file));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(HeapPeak_Get() - base, int64_t(file.size()) * 64 + (1 << 20));
    EXPECT_LT(seconds, 2.0);  // milliseconds here; the whole-room buffer took seconds
    EXPECT_EQ(6000 + 5998, XTriangles(rm));
  }
  // A smaller one whose pieces can be looked at: every piece turns the circle's way, uses corners of
  // the face, and together they cover the face's area once.
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    const int corners = 40;
    ASSERT_EQ(0, Build(XFile_BuildFromImage, XSpikyMesh(200, corners, binary)));
    const MV1_READ_MESH *mesh = Frame(L"Spiky")->MeshFirst;
    ASSERT_EQ(200 + corners - 2, mesh->FaceCount);
    double area = 0;
    for (int f = 200; f < mesh->FaceCount; ++f) {
      ASSERT_EQ(3u, mesh->Faces[f].IndexCount);
      const uint32_t *v = mesh->Faces[f].VertexIndex;
      for (int k = 0; k < 3; ++k) ASSERT_LT(v[k], uint32_t(corners));
      const VEC3F &a = mesh->Positions[v[0]], &b = mesh->Positions[v[1]], &c = mesh->Positions[v[2]];
      const double twice = double(b.x - a.x) * (c.y - a.y) - double(b.y - a.y) * (c.x - a.x);
      EXPECT_GT(twice, 0) << f;
      area += twice / 2;
    }
    EXPECT_NEAR(corners / 2.0 * std::sin(2 * kXSpikyPi / corners), area, 1e-4);
  }
  // Without the short faces the long one stays whole, as its file has it.
  ASSERT_EQ(0, Build(XFile_BuildFromImage, XSpikyMesh(1, 40, false)));
  EXPECT_EQ(40u, Frame(L"Spiky")->MeshFirst->Faces[1].IndexCount);
}

// The figures of damaged-copy loads (refused, loaded and how, the slowest load, the largest heap
// mark): run by hand with UQ_XFILE_FIGURES set to the number of copies.
TEST_F(XLoaderTest, DamagedCopiesFigures) {
  const char *wanted = std::getenv("UQ_XFILE_FIGURES");
  if (wanted == nullptr) GTEST_SKIP() << "figures are run by hand";
  const int copies = std::atoi(wanted) > 0 ? std::atoi(wanted) : 4000;
  const std::vector<Bytes> fixtures = {Text(kXText), XBinary(false), XBinary(true), Text(XGridText(24))};
  std::vector<int64_t> whole;
  for (const Bytes &f : fixtures) {
    ASSERT_EQ(0, Build(XFile_BuildFromImage, f));
    whole.push_back(XTriangles(rm));
  }
  std::mt19937 rng(0x5EED0076u);
  int refused = 0, loaded = 0, silent = 0, empty = 0, faceless = 0, geometry = 0, more = 0, refusedSilently = 0;
  double slowest = 0;
  int64_t peak = 0;
  size_t peakFile = 0;
  for (int run = 0; run < copies; ++run) {
    const size_t which = rng() % fixtures.size();
    const Bytes copy = XDamaged(fixtures[which], rng);
    SetSource(copy);
    const auto logBefore = std::filesystem::file_size("Log.txt");
    const int64_t base = Memory_GetAllocTotalSize();
    HeapPeak_Reset();
    const auto start = std::chrono::steady_clock::now();
    MV1_READ_MODEL model;
    MV1Read_InitModel(&model);
    const int built = XFile_BuildFromImage(source, &model);
    const int handle = MV1LoadXFile(source, 0);
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (HeapPeak_Get() - base > peak) {
      peak = HeapPeak_Get() - base;
      peakFile = copy.size();
    }
    const bool logged = std::filesystem::file_size("Log.txt") != logBefore;
    if (built == 0) {
      ++loaded;
      silent += !logged;
      const int64_t triangles = XTriangles(model);
      if (model.FrameCount == 0 && model.MeshCount == 0) ++empty;
      else if (model.MeshCount > 0 && triangles == 0) ++faceless;
      else ++geometry;
      more += triangles > whole[which];
    } else {
      ++refused;
      refusedSilently += !logged;
    }
    MV1Read_TermModel(&model);
    if (handle >= 0) Handle_Delete(handle);
  }
  std::printf("damaged .x copies: %d; refused %d (%d without a line); loaded %d (%d without a line): %d empty, %d meshes without "
              "faces, %d with geometry, %d with more triangles than the whole file; slowest %.1f ms; largest heap mark %.1f KiB "
              "(a copy of %zu bytes)\n",
              copies, refused, refusedSilently, loaded, silent, empty, faceless, geometry, more, slowest * 1000, double(peak) / 1024,
              peakFile);
}

TEST_F(XLoaderTest, MutatedFilesNeverCrashOrLeak) {
  const std::vector<Bytes> fixtures = {Text(kXText), XBinary(false), XBinary(true)};
  MutationRun(MV1LoadXFile, XFile_BuildFromImage, fixtures, 4000, 0x5EED0006u);
  source->Settings.OptimizeVertices = 1;  // the skinned mesh's positions merged as well
  MutationRun(MV1LoadXFile, XFile_BuildFromImage, fixtures, 1500, 0x5EED0016u);
}

}  // namespace
