#!/usr/bin/env bash
# The build's shader-pack compiler (tools/shaderc built for the build machine): a list whose variants
# all compile gives its pack, a list with one that fails fails whole, with its message and no pack,
# whether the variants are preprocessed and compiled in the compiler's own process or in its workers;
# and its pack is byte for byte the one the Windows build of the same program writes under Wine.
# Usage: host_shaderc.sh <host shaderc> <wine runner> <shaderc.exe> <scratch folder>
set -uo pipefail
host=$1 runner=$2 windows=$3 scratch=$4
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1

cat >S.hlsl <<'HLSL'
float4 Whole(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return (a + b) * SCALE; }
float4 Packed(float2 a : TEXCOORD0, float2 b : TEXCOORD1) : COLOR { return float4(a, b) * SCALE; }
float4x4 mModel[10] : register(c4);
float4 Indexed(float4 p : POSITION, float i : BLENDINDICES0) : POSITION { return mul(mModel[i], p) * SCALE; }
float4 Lit(float4 p : SV_Position, float3 n : NORMAL) : SV_Target { return float4(saturate(dot(n, float3(0.3, 0.59, 0.11))) * SCALE, 0.5, exp2(SCALE * 0.25), 1); }
float4 Far(float4 p : POSITION) : POSITION { return p * SCALE; }
HLSL
cat >B.hlsl <<'HLSL'
float4 Broken(float4 a : TEXCOORD0) : COLOR { return a * ; }
HLSL
# Bone markers too close to the bones at c94 for the compiler's bone addressing.
cat >K.hlsl <<'HLSL'
float4 SkinRows[24] : register(c80);
float4 Skinned(float4 p : POSITION) : POSITION { return p * SkinRows[0] * SCALE; }
HLSL

small='pack P table 2
slot 0 ps_3_0 Whole S.hlsl SCALE=2'
big='pack P table 41
slots 0 40 ps_3_0 Whole S.hlsl SCALE=VARIANT'
# Past the preprocessing batch: preprocessed in workers too; one text, compiled once.
huge='pack P table 1601
slots 0 1600 ps_3_0 Whole S.hlsl SCALE=2 UNREAD=VARIANT'

failures=0
# name | list | processes | message when the list must fail (empty: it compiles)
run_case() {
  local name=$1 list=$2 processes=$3 message=$4
  printf '%s\n' "$list" >t.packs
  rm -f out.cpp
  "$host" -o out.cpp -j "$processes" "$scratch/t.packs" >log.txt 2>&1
  local rc=$?
  if [ -z "$message" ]; then
    if [ $rc -ne 0 ] || [ ! -f out.cpp ]; then
      echo "FAIL $name: exit $rc, expected a pack"; cat log.txt; failures=$((failures + 1)); return
    fi
  elif [ $rc -eq 0 ] || [ -f out.cpp ] || ! grep -q -- "$message" log.txt || ! grep -q 'failed to compile' log.txt; then
    echo "FAIL $name: exit $rc, expected a failure saying '$message'"; cat log.txt; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

run_case "small, good" "$small" 1 ""
run_case "small, a syntax error" "$small
slot 1 ps_3_0 Broken B.hlsl" 1 "syntax error"
run_case "small, bone markers" "$small
slot 1 vs_3_0 Skinned K.hlsl SCALE=2" 1 "bone addressing"
run_case "big, good" "$big
slot 40 ps_3_0 Packed S.hlsl SCALE=3" 2 ""
run_case "big, a syntax error" "$big
slot 40 ps_3_0 Broken B.hlsl" 2 "syntax error"
run_case "big, bone markers" "$big
slot 40 vs_3_0 Skinned K.hlsl SCALE=2" 2 "bone addressing"
run_case "huge, good" "$huge
slot 1600 ps_3_0 Packed S.hlsl SCALE=3" 2 ""
run_case "huge, a syntax error" "$huge
slot 1600 ps_3_0 Broken B.hlsl" 2 "syntax error"

# The same pack from both builds: model 2/3 and model 4, vertex and pixel, the address register.
printf '%s\n' 'pack P table 6' 'slot 0 ps_3_0 Whole S.hlsl SCALE=2' 'slot 1 ps_2_0 Packed S.hlsl SCALE=0.5' \
  'slot 2 vs_3_0 Indexed S.hlsl SCALE=3' 'slot 3 ps_4_0 Lit S.hlsl SCALE=1.5' 'slot 4 vs_2_0 Far S.hlsl SCALE=7' \
  'slot 5 vs_4_0 Far S.hlsl SCALE=-1' >same.packs
rm -f host.cpp windows.cpp
"$host" -o host.cpp "$scratch/same.packs" >log.txt 2>&1 || { echo "FAIL the host build refused same.packs"; cat log.txt; failures=$((failures + 1)); }
UQ_NO_DISPLAY=1 "$runner" "$windows" -o windows.cpp "$scratch/same.packs" >log.txt 2>&1 ||
  { echo "FAIL the Windows build refused same.packs"; cat log.txt; failures=$((failures + 1)); }
if cmp -s host.cpp windows.cpp; then echo "ok   both builds write the same pack"; else
  echo "FAIL the two builds' packs differ"; failures=$((failures + 1)); fi

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
