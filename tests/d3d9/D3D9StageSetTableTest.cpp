// The 336 texture-stage sets of the Direct3D 9 fixed-function path, each compared stage by stage with
// the set written again here from its rules: index = stage kind x 48 + blend kind x 12 + colour
// modulation x 6 + alpha modulation x 3 + alpha kind, blend kind 0 for no blend texture, 1 the
// cross-fade, 2 the border blend, 3 the mask; stage 0's texture field holds the count; the stages
// after the count are disabled with arguments 0 and coordinate index and result -1. Coordinate index 0
// is the blend texture's pair of the blend vertex (and the drawn texture's without a blend texture),
// 1 the drawn texture's. Stages that sample no texture keep the pair their set was written with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QnGraphicsD3D9.h"

namespace {

constexpr int kSstAny = -100;  // the unused argument of a one-argument operation
constexpr int kSstTex = D3DTA_TEXTURE, kSstDif = D3DTA_DIFFUSE, kSstCur = D3DTA_CURRENT, kSstTf = D3DTA_TFACTOR,
              kSstSpec = D3DTA_SPECULAR, kSstInv = D3DTA_COMPLEMENT, kSstRep = D3DTA_ALPHAREPLICATE;

struct SST_OP {
  int op, arg1, arg2;
};
struct SST_STAGE {
  int coordinates;
  SST_OP colour, alpha;
};

SST_OP SstOp(int op, int a1, int a2 = kSstAny) { return {op, a1, a2}; }
SST_OP SstSel1(int a) { return {D3DTOP_SELECTARG1, a, kSstAny}; }
SST_OP SstSel2(int a) { return {D3DTOP_SELECTARG2, kSstAny, a}; }
SST_STAGE SstBoth(int coordinates, SST_OP op) { return {coordinates, op, op}; }

// The colour of the stage that samples the drawn texture.
SST_OP SstTextureColour(int k, int mc, int ma) {
  switch (k) {
    case 0:
    case 1: return mc ? SstOp(D3DTOP_MODULATE, kSstTex, kSstDif) : SstSel1(kSstTex);
    case 2: return mc ? SstOp(D3DTOP_MODULATE, kSstTex | kSstInv, kSstDif) : SstSel1(kSstTex | kSstInv);
    case 3:
    case 6: return SstOp(D3DTOP_MODULATE4X, kSstTex, kSstDif);
    default: {
      const int t = k == 5 ? kSstTex | kSstInv : kSstTex;
      if (mc) return SstOp(D3DTOP_MODULATE, t, kSstDif);
      if (ma) return SstOp(D3DTOP_MODULATE, t, kSstDif | kSstRep);
      return SstSel1(t);
    }
  }
}

bool SstScalesByVertexAlpha(int k, int mc, int ma) { return ((k == 4 || k == 5) && mc && ma) || (k == 6 && ma); }

std::vector<SST_STAGE> SstPlain(int k, int mc, int ma, int ak) {
  const SST_OP alpha = ak == 0 ? SstSel2(kSstDif) : ma ? SstOp(D3DTOP_MODULATE, kSstTex, kSstDif) : SstSel1(kSstTex);
  std::vector<SST_STAGE> s = {{0, SstTextureColour(k, mc, ma), alpha}};
  if (SstScalesByVertexAlpha(k, mc, ma)) s.push_back({0, SstOp(D3DTOP_MODULATE, kSstCur, kSstDif | kSstRep), SstSel1(kSstCur)});
  if (k == 1) s.push_back({1, SstOp(D3DTOP_BLENDCURRENTALPHA, kSstCur, kSstTf), SstSel1(kSstCur)});
  return s;
}

std::vector<SST_STAGE> SstCrossFade(int k, int mc, int ma) {
  const SST_OP modDif = SstOp(D3DTOP_MODULATE, kSstCur, kSstDif), scale = SstOp(D3DTOP_MODULATE, kSstCur, kSstDif | kSstRep);
  if (k == 3 || k == 6) {
    // Written with stage 0 on pair 1 and stages 1 and 3 on pair 0; the blend texture is on stage 0 and
    // the drawn one on stages 1 and 3, so each takes its own pair.
    std::vector<SST_STAGE> s = {SstBoth(0, SstSel1(kSstTex)), SstBoth(1, SstOp(D3DTOP_SUBTRACT, kSstCur, kSstTex)),
                                SstBoth(0, SstOp(D3DTOP_MODULATE, kSstCur, kSstTf)),
                                SstBoth(1, SstOp(D3DTOP_ADD, kSstCur, kSstTex)),
                                {0, SstOp(D3DTOP_MODULATE4X, kSstCur, kSstDif), modDif}};
    if (k == 6 && ma) s.push_back({0, scale, SstSel1(kSstCur)});
    return s;
  }
  std::vector<SST_STAGE> s = {SstBoth(0, SstSel1(kSstTex)), SstBoth(1, SstOp(D3DTOP_BLENDFACTORALPHA, kSstCur, kSstTex))};
  const SST_OP inverted = SstOp(D3DTOP_MODULATE, kSstCur | kSstInv, kSstDif);
  switch (k) {
    case 0:
      if (mc || ma) s.push_back(SstBoth(0, modDif));
      break;
    case 2: s.push_back({0, inverted, modDif}); break;
    case 4:
      if (!mc && ma) s.push_back({0, scale, modDif});
      if (mc) s.push_back(SstBoth(0, modDif));
      if (mc && ma) s.push_back({0, scale, SstSel1(kSstCur)});
      break;
    case 5:
      if (!ma) {
        s.push_back({0, inverted, modDif});
      } else if (!mc) {
        s.push_back({0, SstOp(D3DTOP_MODULATE, kSstCur | kSstInv, kSstDif | kSstRep), modDif});
      } else {
        s.push_back({0, inverted, modDif});
        s.push_back({0, scale, SstSel1(kSstCur)});
      }
      break;
    default: break;
  }
  return s;
}

std::vector<SST_STAGE> SstBorder(int k, int mc, int ma, int ak) {
  const SST_OP c = SstTextureColour(k, mc, ma);
  const bool scaled = SstScalesByVertexAlpha(k, mc, ma);
  const SST_OP d = scaled ? SstOp(D3DTOP_MODULATE, kSstCur, kSstDif | kSstRep) : SstSel1(kSstCur);
  std::vector<SST_STAGE> s = {{0, SstSel2(kSstDif), SstOp(D3DTOP_ADD, kSstTex, kSstTf)}};
  if (ak == 0) {
    s.push_back({1, c, SstOp(D3DTOP_MODULATE, kSstCur, kSstDif)});
    if (scaled) s.push_back({0, d, SstSel1(kSstCur)});
  } else if (ak == 1) {
    s.push_back({1, SstSel1(kSstCur), SstOp(D3DTOP_MODULATE, kSstSpec, kSstCur)});
    s.push_back({1, c, SstOp(D3DTOP_MODULATE, kSstTex, kSstCur)});
    if (ma) s.push_back({0, d, SstOp(D3DTOP_MODULATE, kSstDif, kSstCur)});
  } else {
    s.push_back({1, c, SstOp(D3DTOP_MODULATE, kSstTex, kSstCur)});
    if (ma) s.push_back({1, d, SstOp(D3DTOP_MODULATE, kSstDif, kSstCur)});
  }
  return s;
}

std::vector<SST_STAGE> SstMask(int k, int mc, int ma) {
  const SST_OP modDif = SstOp(D3DTOP_MODULATE, kSstCur, kSstDif), mask = SstOp(D3DTOP_MODULATE, kSstCur, kSstTex);
  const SST_OP scale = SstOp(D3DTOP_MODULATE, kSstCur, kSstDif | kSstRep);
  std::vector<SST_STAGE> s;
  switch (k) {
    case 0:
    case 4:
      s = {{1, k == 4 && ma ? SstOp(D3DTOP_MODULATE, kSstTex, kSstDif | kSstRep) : SstSel1(kSstTex), SstSel1(kSstTex)},
           {0, SstSel1(kSstCur), mask}};
      if (mc || ma) s.push_back(SstBoth(0, modDif));
      break;
    case 2:
    case 5:
      // Written with the drawn texture (stage 0) on pair 0 and the mask (stage 1) on pair 1.
      s = {SstBoth(1, SstSel1(kSstTex)), {0, SstSel1(kSstCur), mask},
           {0, SstOp(D3DTOP_MODULATE, kSstCur | kSstInv, kSstDif), modDif}};
      if (k == 5 && ma) s.push_back({0, scale, SstSel1(kSstCur)});
      break;
    case 3:
    case 6:
      if (!mc && !ma) return {SstBoth(1, SstSel1(kSstTex)), {0, SstOp(D3DTOP_MODULATE4X, kSstCur, kSstDif), mask}};
      s = {SstBoth(1, SstSel1(kSstTex)), {0, SstSel1(kSstCur), mask}, {0, SstOp(D3DTOP_MODULATE4X, kSstCur, kSstDif), modDif}};
      if (k == 6 && ma) s.push_back({0, scale, SstSel1(kSstCur)});
      break;
    default: break;
  }
  return s;
}

std::vector<SST_STAGE> SstExpectedSet(int index) {
  const int k = index / 48, bt = index / 12 % 4, mc = index / 6 % 2, ma = index / 3 % 2, ak = index % 3;
  if (bt == 0) return SstPlain(k, mc, ma, ak);
  if (k == 1) return {};
  if (bt == 1) return SstCrossFade(k, mc, ma);
  if (bt == 2) return SstBorder(k, mc, ma, ak);
  return SstMask(k, mc, ma);
}

void SstExpectArgument(int got, int want, const std::string &where) {
  if (want != kSstAny) {
    EXPECT_EQ(got, want) << where;
  }
}

void SstExpectSet(int index, const std::vector<SST_STAGE> &want) {
  const GRAPHICS_D3D9_TEXSTAGEINFO *set = Graphics_D3D9_TexStageSet(index);
  ASSERT_NE(set, nullptr) << "set " << index;
  const std::string what = "set " + std::to_string(index) + " (kind " + std::to_string(index / 48) + ", blend " +
                           std::to_string(index / 12 % 4) + ", mc " + std::to_string(index / 6 % 2) + ", ma " +
                           std::to_string(index / 3 % 2) + ", ak " + std::to_string(index % 3) + ")";
  EXPECT_EQ(set[0].texture, uint64_t(want.size())) << what << ": stage count";
  for (int s = 0; s < D3D9_STAGE_COUNT; ++s) {
    const GRAPHICS_D3D9_TEXSTAGEINFO &got = set[s];
    const std::string where = what + ", stage " + std::to_string(s);
    if (s >= int(want.size())) {
      EXPECT_EQ(got.colorOp, D3DTOP_DISABLE) << where;
      EXPECT_EQ(got.alphaOp, D3DTOP_DISABLE) << where;
      EXPECT_EQ(got.colorArg1 | got.colorArg2 | got.alphaArg1 | got.alphaArg2, 0) << where;
      EXPECT_EQ(got.texCoordIndex, -1) << where;
      EXPECT_EQ(got.resultToTemp, -1) << where;
      continue;
    }
    const SST_STAGE &w = want[size_t(s)];
    EXPECT_EQ(got.texCoordIndex, w.coordinates) << where << ": coordinates";
    EXPECT_EQ(got.resultToTemp, 0) << where << ": result to the current colour";
    EXPECT_EQ(got.colorOp, w.colour.op) << where << ": colour op";
    SstExpectArgument(got.colorArg1, w.colour.arg1, where + ": colour argument 1");
    SstExpectArgument(got.colorArg2, w.colour.arg2, where + ": colour argument 2");
    EXPECT_EQ(got.alphaOp, w.alpha.op) << where << ": alpha op";
    SstExpectArgument(got.alphaArg1, w.alpha.arg1, where + ": alpha argument 1");
    SstExpectArgument(got.alphaArg2, w.alpha.arg2, where + ": alpha argument 2");
  }
}

TEST(D3D9StageSets, EverySetIsTheOneItsRulesGive) {
  for (int index = 0; index < 336; ++index) SstExpectSet(index, SstExpectedSet(index));
  // Blend mode 3 drawn without a texture: the vertex colour, set in front of the table.
  SstExpectSet(-1, {{0, SstSel1(kSstDif), SstSel2(kSstDif)}});
  EXPECT_EQ(Graphics_D3D9_TexStageSet(336), nullptr);
  EXPECT_EQ(Graphics_D3D9_TexStageSet(-2), nullptr);
}

}  // namespace
