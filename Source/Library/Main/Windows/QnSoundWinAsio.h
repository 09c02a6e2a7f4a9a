// The ASIO output of QnSoundWin: what the library expects of a driver (an in-process COM object
// listed under "software\asio" whose class id is also its interface id), declared here by the
// library itself, and the output's start, stop and callbacks. A driver may be any DLL registered
// that way; the tests register one of their own.
#pragma once

#include <windows.h>

#include <cstdint>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int SOUNDWIN_ASIO_MAX_DRIVERS = 32;
static constexpr int SOUNDWIN_ASIO_NAME_CHARS = 256;
static constexpr int SOUNDWIN_ASIO_TYPE_COUNT = 41;
// A driver call succeeded: either of the two results drivers give.
static constexpr long SOUNDWIN_ASIO_OK = 0;
static constexpr long SOUNDWIN_ASIO_SUCCESS = 0x3F4847A0;

// ---- Records -------------------------------------------------------------------------------------

struct SOUNDWIN_ASIO_CHANNEL_INFO {
  long Channel;
  long IsInput;
  long IsActive;
  long ChannelGroup;
  long Type;       // sample type number (SOUNDWIN_ASIO_TYPES)
  char Name[32];
};

struct SOUNDWIN_ASIO_BUFFER_INFO {
  long IsInput;
  long ChannelNumber;
  void *Buffers[2];  // the two halves, filled by the driver
};

struct SOUNDWIN_ASIO_CALLBACKS {
  void (*BufferSwitch)(long index, long directProcess);
  void (*SampleRateDidChange)(double rate);
  long (*Message)(long selector, long value, void *message, double *option);
  void *(*BufferSwitchTimeInfo)(void *parameters, long index, long directProcess);
};

// A sample type by its number: container and valid bits, float, big-endian; the name is logged.
struct SOUNDWIN_ASIO_TYPE {
  const char16_t *Name;
  int32_t ContainerBits;
  int32_t ValidBits;
  int32_t IsFloat;
  int32_t BigEndian;
};
extern const SOUNDWIN_ASIO_TYPE g_SoundWinAsioTypes[SOUNDWIN_ASIO_TYPE_COUNT];

namespace Quenra {

// The driver's interface, slot by slot after IUnknown's three.
class D_IASIO : public IUnknown {
 public:
  virtual long Init(void *systemHandle) = 0;  // non-zero on success
  virtual void GetDriverName(char *name) = 0;
  virtual long GetDriverVersion() = 0;
  virtual void GetErrorMessage(char *text) = 0;
  virtual long Start() = 0;
  virtual long Stop() = 0;
  virtual long GetChannels(long *inputs, long *outputs) = 0;
  virtual long GetLatencies(long *input, long *output) = 0;
  virtual long GetBufferSize(long *minimum, long *maximum, long *preferred, long *granularity) = 0;
  virtual long CanSampleRate(double rate) = 0;
  virtual long GetSampleRate(double *rate) = 0;
  virtual long SetSampleRate(double rate) = 0;
  virtual long GetClockSources(void *sources, long *count) = 0;
  virtual long SetClockSource(long reference) = 0;
  virtual long GetSamplePosition(int64_t *position, int64_t *timeStamp) = 0;
  virtual long GetChannelInfo(SOUNDWIN_ASIO_CHANNEL_INFO *info) = 0;
  virtual long CreateBuffers(SOUNDWIN_ASIO_BUFFER_INFO *buffers, long channels, long frames,
                                               const SOUNDWIN_ASIO_CALLBACKS *callbacks) = 0;
  virtual long DisposeBuffers() = 0;
  virtual long ControlPanel() = 0;
  virtual long Future(long selector, void *option) = 0;
  virtual long OutputReady() = 0;
};

}  // namespace Quenra

// ---- Functions -----------------------------------------------------------------------------------

// Lists the registered drivers, creates the selected one and starts it: 0, or -1 (logged, ASIO
// request and own mixing cleared).
int SoundWin_ASIO_Initialize(void);
int SoundWin_ASIO_Terminate(void);
int SoundWin_ASIO_IsRunning(void);
void SoundWin_ASIO_BufferSwitch(long index, long directProcess);
void SoundWin_ASIO_SampleRateDidChange(double rate);
