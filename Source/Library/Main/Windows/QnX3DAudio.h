// The parts of X3DAudio (the platform's 3D positioning helper, exported by XAudio2_8.dll and by
// X3DAudio1_7.dll) that the sound module calls, and the native reverb parameter record of the
// XAudio2 reverb effect. MinGW ships no declarations for either; these follow the documented
// interface: records packed to single bytes, vectors of three floats, a left-handed frame.
#pragma once

#include <cstdint>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int X3DAUDIO_HANDLE_BYTES = 20;

// What X3DAudioCalculate computes.
static constexpr uint32_t X3DAUDIO_CALCULATE_MATRIX = 0x00000001;
static constexpr uint32_t X3DAUDIO_CALCULATE_DELAY = 0x00000002;
static constexpr uint32_t X3DAUDIO_CALCULATE_LPF_DIRECT = 0x00000004;
static constexpr uint32_t X3DAUDIO_CALCULATE_LPF_REVERB = 0x00000008;
static constexpr uint32_t X3DAUDIO_CALCULATE_REVERB = 0x00000010;
static constexpr uint32_t X3DAUDIO_CALCULATE_DOPPLER = 0x00000020;
static constexpr uint32_t X3DAUDIO_CALCULATE_EMITTER_ANGLE = 0x00000040;
static constexpr uint32_t X3DAUDIO_CALCULATE_ZEROCENTER = 0x00010000;
static constexpr uint32_t X3DAUDIO_CALCULATE_REDIRECT_TO_LFE = 0x00020000;

// The low-frequency speaker's bit in a channel mask.
static constexpr uint32_t X3DAUDIO_SPEAKER_LOW_FREQUENCY = 0x00000008;

// ---- Records -------------------------------------------------------------------------------------

#pragma pack(push, 1)

struct X3DAUDIO_VECTOR {
  float x, y, z;
};

struct X3DAUDIO_DISTANCE_CURVE_POINT {
  float Distance;     // normalised: 0 at the emitter, 1 at the curve distance scaler
  float DSPSetting;
};

struct X3DAUDIO_DISTANCE_CURVE {
  X3DAUDIO_DISTANCE_CURVE_POINT *pPoints;
  uint32_t PointCount;
};

struct X3DAUDIO_CONE {
  float InnerAngle;
  float OuterAngle;
  float InnerVolume;
  float OuterVolume;
  float InnerLPF;
  float OuterLPF;
  float InnerReverb;
  float OuterReverb;
};

struct X3DAUDIO_LISTENER {
  X3DAUDIO_VECTOR OrientFront;
  X3DAUDIO_VECTOR OrientTop;
  X3DAUDIO_VECTOR Position;
  X3DAUDIO_VECTOR Velocity;
  X3DAUDIO_CONE *pCone;
};

struct X3DAUDIO_EMITTER {
  X3DAUDIO_CONE *pCone;
  X3DAUDIO_VECTOR OrientFront;
  X3DAUDIO_VECTOR OrientTop;
  X3DAUDIO_VECTOR Position;
  X3DAUDIO_VECTOR Velocity;
  float InnerRadius;
  float InnerRadiusAngle;
  uint32_t ChannelCount;
  float ChannelRadius;
  float *pChannelAzimuths;
  X3DAUDIO_DISTANCE_CURVE *pVolumeCurve;
  X3DAUDIO_DISTANCE_CURVE *pLFECurve;
  X3DAUDIO_DISTANCE_CURVE *pLPFDirectCurve;
  X3DAUDIO_DISTANCE_CURVE *pLPFReverbCurve;
  X3DAUDIO_DISTANCE_CURVE *pReverbCurve;
  float CurveDistanceScaler;
  float DopplerScaler;
};

struct X3DAUDIO_DSP_SETTINGS {
  float *pMatrixCoefficients;  // source channels x destination channels, filled by the call
  float *pDelayTimes;
  uint32_t SrcChannelCount;
  uint32_t DstChannelCount;
  float LPFDirectCoefficient;
  float LPFReverbCoefficient;
  float ReverbLevel;
  float DopplerFactor;
  float EmitterToListenerAngle;
  float EmitterToListenerDistance;
  float EmitterVelocityComponent;
  float ListenerVelocityComponent;
};

// The native parameters of the XAudio2 reverb effect: the first 52 bytes are those of XAudio2 2.7,
// version 2.8 adds the late-field switch.
struct XAUDIO2_REVERB_NATIVE {
  float WetDryMix;
  uint32_t ReflectionsDelay;
  uint8_t ReverbDelay;
  uint8_t RearDelay;
  uint8_t PositionLeft;
  uint8_t PositionRight;
  uint8_t PositionMatrixLeft;
  uint8_t PositionMatrixRight;
  uint8_t EarlyDiffusion;
  uint8_t LateDiffusion;
  uint8_t LowEQGain;
  uint8_t LowEQCutoff;
  uint8_t HighEQGain;
  uint8_t HighEQCutoff;
  float RoomFilterFreq;
  float RoomFilterMain;
  float RoomFilterHF;
  float ReflectionsGain;
  float ReverbGain;
  float DecayTime;
  float Density;
  float RoomSize;
  int32_t DisableLateField;
};

// A reverb preset in the I3DL2 form (levels in hundredths of a decibel, times in seconds).
struct XAUDIO2_REVERB_I3DL2 {
  float WetDryMix;
  int32_t Room;
  int32_t RoomHF;
  float RoomRolloffFactor;
  float DecayTime;
  float DecayHFRatio;
  int32_t Reflections;
  float ReflectionsDelay;
  int32_t Reverb;
  float ReverbDelay;
  float Diffusion;
  float Density;
  float HFReference;
};

#pragma pack(pop)

static_assert(sizeof(X3DAUDIO_EMITTER) == 128, "X3DAudio emitter layout");
static_assert(sizeof(X3DAUDIO_LISTENER) == 56, "X3DAudio listener layout");
static_assert(sizeof(X3DAUDIO_DSP_SETTINGS) == 56, "X3DAudio DSP settings layout");
static_assert(sizeof(XAUDIO2_REVERB_NATIVE) == 56, "reverb parameters of XAudio2 2.8");
static_assert(sizeof(XAUDIO2_REVERB_I3DL2) == 52, "I3DL2 preset");

typedef uint8_t X3DAUDIO_HANDLE[X3DAUDIO_HANDLE_BYTES];

// The entry points, loaded by name.
typedef long(__stdcall *X3DAUDIO_INITIALIZE_FUNC)(uint32_t speakerChannelMask, float speedOfSound,
                                                  X3DAUDIO_HANDLE instance);
typedef void(__stdcall *X3DAUDIO_CALCULATE_FUNC)(const X3DAUDIO_HANDLE instance, const X3DAUDIO_LISTENER *listener,
                                                 const X3DAUDIO_EMITTER *emitter, uint32_t flags,
                                                 X3DAUDIO_DSP_SETTINGS *settings);
