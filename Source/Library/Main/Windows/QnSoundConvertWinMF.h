// Method 5 of the sound decoder: Media Foundation's source reader over the library's own byte stream
// (D_SoundConvertMFByteStream), which reads the decoder's data stream and serves asynchronous reads
// from a thread of its own. Declared here for the decoder's platform part and for the tests.
#pragma once

#include "QnWinAPI.h"  // the Media Foundation headers first

#include <cstdint>

#include "QnFile.h"
#include "QnThread.h"

// ---- Records -------------------------------------------------------------------------------------

// The decoder's data stream as its byte streams see it, shared by the decoder and every byte stream
// made over it (reference counted, on the worker heap). The decoder cuts it when it gives its Media
// Foundation calls up: after the cut returns, no late read of the pipeline touches the decoder's
// stream. Every stream call is made under its lock.
struct SOUND_CONVERT_MF_SOURCE {
  volatile LONG References;
  TRACKED_CRITICAL_SECTION Lock;
  DATA_STREAM Stream;  // cleared by the cut
};

SOUND_CONVERT_MF_SOURCE *SoundConvertMF_NewSource(const DATA_STREAM *stream);
void SoundConvertMF_CutSource(SOUND_CONVERT_MF_SOURCE *source);
void SoundConvertMF_AddSourceRef(SOUND_CONVERT_MF_SOURCE *source);
void SoundConvertMF_ReleaseSource(SOUND_CONVERT_MF_SOURCE *source);

// The platform's byte stream over a library data stream (not owned). Allocated outside the library
// heap: Media Foundation's threads may hold the last reference.
class D_SoundConvertMFByteStream : public IMFByteStream {
 public:
  static D_SoundConvertMFByteStream *Create(DATA_STREAM *stream, uint64_t length);
  // Over a shared source (one reference of the byte stream's own is taken).
  static D_SoundConvertMFByteStream *Create(SOUND_CONVERT_MF_SOURCE *source, uint64_t length);
  // S_OK, or E_FAIL when the event or the read thread cannot be made.
  HRESULT Initialize();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD *capabilities) override;
  HRESULT STDMETHODCALLTYPE GetLength(QWORD *length) override;
  HRESULT STDMETHODCALLTYPE SetLength(QWORD length) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD *position) override;
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override;
  HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL *end) override;
  HRESULT STDMETHODCALLTYPE Read(BYTE *buffer, ULONG size, ULONG *read) override;
  HRESULT STDMETHODCALLTYPE BeginRead(BYTE *buffer, ULONG size, IMFAsyncCallback *callback, IUnknown *state) override;
  HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult *result, ULONG *read) override;
  HRESULT STDMETHODCALLTYPE Write(const BYTE *buffer, ULONG size, ULONG *written) override;
  HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE *buffer, ULONG size, IMFAsyncCallback *callback, IUnknown *state) override;
  HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult *result, ULONG *written) override;
  HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags, QWORD *position) override;
  HRESULT STDMETHODCALLTYPE Flush() override;
  HRESULT STDMETHODCALLTYPE Close() override;

  // 1 once the read thread has left (after Close).
  int ThreadFinished() const { return Finished; }

 private:
  D_SoundConvertMFByteStream(SOUND_CONVERT_MF_SOURCE *source, uint64_t length);
  uint64_t SourceRead(void *buffer, uint64_t size);
  int64_t SourceTell();
  virtual ~D_SoundConvertMFByteStream();
  static DWORD WINAPI AsyncReadThread(LPVOID self);

  volatile LONG ReferenceCount = 1;
  int32_t ReadPending = 0;
  IMFAsyncResult *PendingResult = nullptr;
  BYTE *ReadBuffer = nullptr;
  ULONG ReadSize = 0;
  ULONG BytesRead = 0;
  SOUND_CONVERT_MF_SOURCE *Source;
  uint64_t Length;
  IMFAttributes *Attributes = nullptr;
  TRACKED_CRITICAL_SECTION Lock;
  HANDLE Thread = nullptr;
  HANDLE Event = nullptr;
  volatile LONG Stop = 0;
  volatile LONG Finished = 0;
};
