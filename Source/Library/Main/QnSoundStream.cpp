// Stream sounds: a Sound handle that plays through one looping buffer which the module keeps filling
// with freshly decoded PCM from up to three sources, each with its own decoder and loop area, and
// which may play through the buffer of another stream sound of the same format (a unioned handle).
// The refill runs every pass of Sound_ProcessStreams; play, stop, seek, loop and position calls take
// the Sound handle type's lock, so that a refill never meets them half-way. Calls the decoder
// (QnSoundConvert), the buffers (QnSoundBuffer) and the file and memory streams. Owns nothing global.

#include "QnSound.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <algorithm>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

// Sizes in 256ths (buffers and fills) and 512ths (the lead) of a second of the format.
static constexpr int64_t STREAM_LARGE_BUFFER_256THS = 3328;   // 13 s when decoding from the file
// A fill must stay shorter than its ring. What is left over, 0.25 s in both kinds (1 - 0.75 and 13
// - 12.75), is the gap that lets a refill write one 0.125 s step without running into the play
// cursor.
static constexpr int64_t STREAM_FILL_256THS = 192;            // 0.75 s
static constexpr int64_t STREAM_LARGE_FILL_256THS = 3264;     // 12.75 s
static constexpr int64_t STREAM_LEAD_512THS = 192;            // 0.375 s
static constexpr int64_t STREAM_LARGE_LEAD_512THS = 6144;     // 12 s
static constexpr int64_t STREAM_STEP_DIVISOR = 8;             // 0.125 s
// Two formats count as equal when their first 18 bytes match; whatever follows in the record is
// not compared. Both the sharing of a buffer and the adding of a further source depend on this
// test.
static constexpr int STREAM_FORMAT_COMPARE_BYTES = 18;
static constexpr uint8_t STREAM_SILENCE_8BIT = 127;

// ---- Records -------------------------------------------------------------------------------------

// A write over the one or two locked regions of the stream buffer.
struct STREAM_WRITE_CURSOR {
  // Ring offset of the first byte of Region[0]. Region[1] holds the part of the lock that wrapped,
  // so it begins at ring offset 0.
  int64_t Start;
  uint8_t *Region[2];
  int64_t Size[2];
  // Bytes written so far in each region. Region 0 has to be full before region 1 gets any, which
  // is what makes the write offset computable.
  int64_t Written[2];
};

// The sizes of one stream, from its format and its buffer kind.
struct STREAM_SIZES {
  int64_t Rate;        // bytes per second
  int64_t Align;
  int64_t Buffer;
  // Bytes decoded before play starts, rounded down to whole frames.
  int64_t FirstFill;
  // How far behind the write position the play cursor may lie for a refill to go ahead.
  int64_t Safe;
  int64_t Lead;        // 512ths of a second
  // Bytes written by an ordinary refill, and by each piece of silence after the end.
  int64_t Step;
};

// ---- Internal functions --------------------------------------------------------------------------

static void Stream_LockType(int line) { CritSec_Lock(&HandleManagerTable[HANDLE_TYPE_SOUND].Lock, __FILE__, line); }
static void Stream_UnlockType(void) { CritSec_Unlock(&HandleManagerTable[HANDLE_TYPE_SOUND].Lock); }

// Runs body under the Sound type's lock and returns its result.
template <typename BODY> static auto Stream_Locked(int line, BODY body) {
  // The same thread may enter this more than once: StreamSound_Play holds the lock while
  // StreamSound_PreparePlay calls the stop and prepare functions, which take it again. The lock
  // therefore has to be re-enterable.
  Stream_LockType(line);
  auto result = body();
  Stream_UnlockType();
  return result;
}

// Example: 1003 with frames of 4 gives 1000 here and 1004 from Stream_AlignUp. An align of zero or
// less leaves n as it is and avoids a division by zero.
static int64_t Stream_AlignDown(int64_t n, int64_t align) { return align > 0 ? n - n % align : n; }
static int64_t Stream_AlignUp(int64_t n, int64_t align) { return align > 0 ? Stream_AlignDown(n + align - 1, align) : n; }

// Example for 44100 Hz, 16-bit stereo (176400 bytes/s, frames of 4): the small ring is 176400
// bytes, FirstFill and Safe are 132300, and Step is 22050 taken down to 22048. The large ring is
// 2293200 bytes with a fill of 2249100.
static STREAM_SIZES Stream_Sizes(const SOUND_HANDLE_DATA *record) {
  STREAM_SIZES z;
  z.Rate = record->Format.AvgBytesPerSec;
  z.Align = std::max<int64_t>(record->Format.BlockAlign, 1);
  const bool large = record->Stream.LargeBuffer != 0;
  // A size already stored wins over the computed one, so a unioned handle measures its offsets
  // against the ring of the handle that owns the buffer.
  z.Buffer = record->Stream.BufferSize > 0 ? record->Stream.BufferSize
                                           : Stream_AlignUp(large ? z.Rate * STREAM_LARGE_BUFFER_256THS / 256 : z.Rate, z.Align);
  const int64_t fill = z.Rate * (large ? STREAM_LARGE_FILL_256THS : STREAM_FILL_256THS) / 256;
  z.FirstFill = Stream_AlignDown(fill, z.Align);
  z.Safe = Stream_AlignUp(fill, z.Align);
  z.Lead = large ? STREAM_LARGE_LEAD_512THS : STREAM_LEAD_512THS;
  z.Step = Stream_AlignDown(z.Rate / STREAM_STEP_DIVISOR, z.Align);
  return z;
}

// True when x lies in the span from `from` forward to `to` of a ring, across its end when needed.
static bool Stream_InSpan(int64_t from, int64_t to, int64_t x) {
  // Both ends belong to the span. In a ring of 1000, the span from 900 to 100 contains 950 and 50
  // but not 500.
  return from <= to ? (x >= from && x <= to) : (x >= from || x <= to);
}

// In a ring of 1000, going from 900 to 100 is 200 bytes. Equal offsets give 0, never a full turn,
// so a caller can't tell a whole lap from no movement.
static int64_t Stream_Distance(int64_t from, int64_t to, int64_t ring) { return to >= from ? to - from : to + ring - from; }

// A failed query reads as offset 0, and the remainder keeps the result inside the ring, as the
// span and distance helpers expect.
static int64_t Stream_Cursor(SOUND_BUFFER_DATA *buffer, int64_t ring) {
  int64_t play = 0;
  if (SoundBuffer_GetPosition(buffer, &play, nullptr) < 0) return 0;
  return ring > 0 ? play % ring : play;
}

// Ring offset of the next byte to be written. With Start 900 and regions of 100 and 50 bytes, 120
// bytes written gives 20; exactly 100 written gives 0, the wrapped offset, and not 1000.
static int64_t Cursor_WriteOffset(const STREAM_WRITE_CURSOR &c) {
  return c.Written[0] < c.Size[0] ? c.Start + c.Written[0] : c.Written[1];
}

static int64_t Cursor_Total(const STREAM_WRITE_CURSOR &c) { return c.Written[0] + c.Written[1]; }

// Returns the next unwritten contiguous piece and its length. A region of size 0, as when the lock
// did not wrap, is passed over; nullptr means that both regions are full.
static uint8_t *Cursor_Room(STREAM_WRITE_CURSOR &c, int64_t *room) {
  for (int r = 0; r < 2; ++r) {
    if (c.Written[r] < c.Size[r]) {
      *room = c.Size[r] - c.Written[r];
      return c.Region[r] + c.Written[r];
    }
  }
  *room = 0;
  return nullptr;
}

// Spreads n over the regions in order. Anything beyond the remaining room is dropped, so Written
// never exceeds Size.
static void Cursor_Advance(STREAM_WRITE_CURSOR &c, int64_t n) {
  for (int r = 0; r < 2 && n > 0; ++r) {
    const int64_t take = std::min(n, c.Size[r] - c.Written[r]);
    c.Written[r] += take;
    n -= take;
  }
}

static int64_t StreamSound_FillSilence(SOUND_HANDLE_DATA *record, STREAM_WRITE_CURSOR &c, int64_t n) {
  // 8-bit PCM is unsigned with its rest level in the middle of the range, so zero bytes would be a
  // full negative swing there, not silence.
  const uint8_t silence = record->Format.BitsPerSample == 8 ? STREAM_SILENCE_8BIT : 0;
  int64_t done = 0;
  while (done < n) {
    int64_t room = 0;
    uint8_t *out = Cursor_Room(c, &room);
    if (out == nullptr) break;
    const int64_t take = std::min(room, n - done);
    std::memset(out, silence, size_t(take));
    Cursor_Advance(c, take);
    done += take;
  }
  return done;
}

// Reads straight into the locked memory. The loop is needed because the decoder may give less than
// asked and because the room may continue in the second region. A return of 0 does not say whether
// the source has ended; StreamSound_Decode asks the decoder about that.
static int64_t StreamSound_CopyDecoded(STREAM_WRITE_CURSOR &c, SOUND_CONVERT_DATA *decoder, int64_t max) {
  int64_t done = 0;
  while (done < max) {
    int64_t room = 0;
    uint8_t *out = Cursor_Room(c, &room);
    if (out == nullptr) break;
    const int64_t got = SoundConvert_Read(decoder, out, std::min(room, max - done));
    if (got <= 0) break;
    Cursor_Advance(c, got);
    done += got;
  }
  return done;
}

static SOUND_STREAM_SOURCE &Stream_Current(SOUND_HANDLE_DATA *record) {
  // The clamp keeps the index inside the array whatever CurrentSource holds.
  return record->Stream.Sources[std::clamp(record->Stream.CurrentSource, 0, SOUND_STREAM_SOURCE_MAX - 1)];
}

// Moves only the bookkeeping, not the decoder. Clearing Active is what makes the next
// StreamSound_Prepare seek the decoder to DecodePos and fill the ring anew; without it the old
// ring contents would be played.
static void Stream_ResetPosition(SOUND_STREAM_STATE &st) {
  st.LoopBackPending = 0;
  st.DecodePos = 0;
  st.PlayPos = 0;
  st.CurrentSource = 0;
  st.CurrentPlayCount = 0;
  st.Active = 0;
}

// The current source has ended or reached its loop end: loop back, play it again, or go on to the
// next source; after the last one loop the stream or let it end. -1 when a loop-back must wait for
// the previous one to be heard.
static int StreamSound_NextSource(SOUND_HANDLE_DATA *record, STREAM_WRITE_CURSOR &c, int64_t cursor) {
  SOUND_STREAM_STATE &st = record->Stream;
  const int64_t align = std::max<int64_t>(record->Format.BlockAlign, 1);
  SOUND_STREAM_SOURCE &s = Stream_Current(record);
  st.CurrentPlayCount += 1;
  if (!st.StopAtEnd && s.LoopCount == -1) {
    // There is one slot for a pending loop-back. Overwriting it before the play cursor has passed
    // the recorded offset would lose the earlier jump and leave PlayPos wrong, so a short loop
    // waits here for StreamSound_UpdatePosition to clear it.
    if (st.LoopBackPending) return -1;
    st.DecodePos = align * s.LoopStart;
    st.LoopBackPending = 1;
    st.LoopBackBase = align * s.LoopStart;
    // The offset marks where the first byte after the jump will lie in the ring. It is taken
    // before that byte is decoded, and PlayPos jumps to LoopBackBase once the play cursor gets
    // there.
    st.LoopBackWriteOffset = int32_t(Cursor_WriteOffset(c));
  } else if (st.StopAtEnd || st.CurrentPlayCount > s.LoopCount) {
    // LoopCount counts repeats, not passes: with 0 the first pass makes the play count 1, and 1 >
    // 0 moves on; with 2 the source is heard three times. StopAtEnd moves on whatever the count,
    // even from an endless loop.
    const bool last = st.CurrentSource >= st.SourceCount - 1;
    // Tested before any state is changed, so that the next refill can simply try the same step
    // again.
    if (last && st.PlayType == SOUND_PLAY_LOOP && st.LoopBackPending) return -1;
    st.CurrentPlayCount = 0;
    st.CurrentSource += 1;
    st.DecodePos = 0;
    if (st.CurrentSource >= st.SourceCount) {
      st.Finished = 1;
      if (st.PlayType == SOUND_PLAY_LOOP && !st.StopAtEnd) {
        st.CurrentSource = 0;
        st.LoopBackBase = 0;
        st.LoopBackPending = 1;
        st.LoopBackWriteOffset = int32_t(Cursor_WriteOffset(c));
      } else {
        // Keeps CurrentSource a valid index after the last source.
        st.CurrentSource = st.SourceCount - 1;
        st.EndReached = 1;
        // The end offset is taken before the silence is written, so it marks the last real sound.
        // Together with the cursor of this refill it forms the span the play cursor must leave
        // before the refill stops the buffer.
        st.EndWriteOffset = int32_t(Cursor_WriteOffset(c));
        st.EndCursor = int32_t(cursor);
        // The buffer loops, so without this the cursor would run from the end of the sound into
        // data left from an earlier lap.
        StreamSound_FillSilence(record, c, Stream_Sizes(record).Step);
        return 0;
      }
    }
  } else {
    st.DecodePos = 0;
  }
  // The current source is looked up again because it may have changed above; s still refers to the
  // one that ended. DecodePos is in bytes and the decoder takes samples, hence the division.
  SoundConvert_SeekSample(&Stream_Current(record).Decoder, st.DecodePos / align);
  return 0;
}

// Decodes into the locked regions until they are full, the stream ends or a loop end stops it.
static void StreamSound_Decode(SOUND_HANDLE_DATA *record, STREAM_WRITE_CURSOR &c, int64_t cursor) {
  SOUND_STREAM_STATE &st = record->Stream;
  const int64_t align = std::max<int64_t>(record->Format.BlockAlign, 1);
  const int64_t total = c.Size[0] + c.Size[1];
  while (Cursor_Total(c) < total && !st.EndReached) {
    const int index = st.CurrentSource;
    SOUND_STREAM_SOURCE &s = Stream_Current(record);
    int64_t limit = total - Cursor_Total(c);
    bool atLoopEnd = false;
    // Cuts the read at the loop end. With frames of 4 and LoopEnd 1000 the end is byte 4000; at
    // DecodePos 3600 a wish for 2000 bytes becomes 400. Already at the end it becomes 0, which
    // leads to the source change below.
    if (s.LoopEnd >= 0 && st.DecodePos + limit > align * s.LoopEnd) {
      limit = std::max<int64_t>(align * s.LoopEnd - st.DecodePos, 0);
      atLoopEnd = true;
    }
    const int64_t n = StreamSound_CopyDecoded(c, &s.Decoder, limit);
    if (n == 0) {
      // Nothing more from this source and no reason to move on: stop rather than spin.
      if (!SoundConvert_IsEnded(&s.Decoder) && !atLoopEnd) break;
      // A refused loop-back leaves the rest of the regions unwritten. That is fine for the ring,
      // because the caller moves its write position only by the bytes really written.
      if (StreamSound_NextSource(record, c, cursor) < 0) break;
      continue;
    }
    st.DecodePos += n;
    // A fill that reaches the loop end stops short. The next refill finds a limit of 0 and does
    // the loop-back then.
    if (st.CurrentSource == index && s.LoopEnd >= 0 && st.DecodePos >= align * s.LoopEnd) break;
  }
}

// Advances PlayPos by how far the play cursor has moved since the last call. It has to run more
// than once per turn of the ring, as whole laps can't be seen from the two offsets. A negative
// cursor means that it is read from the buffer here.
static void StreamSound_UpdatePosition(SOUND_HANDLE_DATA *record, SOUND_BUFFER_DATA *buffer, int64_t cursor) {
  SOUND_STREAM_STATE &st = record->Stream;
  const int64_t ring = Stream_Sizes(record).Buffer;
  if (cursor < 0) cursor = Stream_Cursor(buffer, ring);
  const int64_t last = st.LastCursor;
  if (cursor == last) return;
  const int64_t back = st.LoopBackWriteOffset;
  // True when the loop-back offset lies after the last cursor and up to the present one. In a ring
  // of 1000 with last 900, cursor 100 and back 950 it was passed, and PlayPos becomes LoopBackBase
  // + 150.
  const bool passed = last <= cursor ? (back > last && back <= cursor) : (back > last || back <= cursor);
  if (st.LoopBackPending && passed) {
    st.PlayPos = st.LoopBackBase + Stream_Distance(back, cursor, ring);
    st.LoopBackPending = 0;
  } else {
    st.PlayPos += Stream_Distance(last, cursor, ring);
  }
  st.LastCursor = int32_t(cursor);
}

static bool StreamSound_HeldByOther(int handle, SOUND_HANDLE_DATA *record) {
  int heldByOther = 0;
  SoundHandle_BufferInUse(handle, record, &heldByOther);
  return heldByOther != 0;
}

// Does one write into the ring at most. A result of -1 covers both a failure and the ordinary case
// that there is no room yet; 0 also covers a handle that has nothing to refill.
static int StreamSound_Refill_Locked(int handle, int noWait) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr || record->Type != SOUND_TYPE_STREAM || !record->Stream.Active) return 0;
  SOUND_BUFFER_DATA *buffer = nullptr;
  if (StreamSound_ResolveBuffer(handle, record, &buffer, 0) < 0) return 0;
  SOUND_STREAM_STATE &st = record->Stream;
  const STREAM_SIZES z = Stream_Sizes(record);
  if (z.Rate <= 0 || z.Buffer <= 0) return -1;
  // Comes before the decoding, because it may release a pending loop-back that
  // StreamSound_NextSource would otherwise still have to wait for.
  StreamSound_UpdatePosition(record, buffer, -1);

  STREAM_WRITE_CURSOR c = {};
  if (st.EndReached) {
    const int64_t cursor = Stream_Cursor(buffer, z.Buffer);
    // The cursor has left the stretch between where it was when the end was decoded and the end
    // itself, so the whole sound has been heard. Until then the branch goes on adding silence
    // behind the end.
    if (!Stream_InSpan(st.EndCursor, st.EndWriteOffset, cursor)) {
      SoundBuffer_Stop(buffer, 0);
      st.EndReached = 0;
      Stream_ResetPosition(st);
      return 0;
    }
    if (!Stream_InSpan(st.SafePos, st.WritePos, cursor)) return -1;
    void *r1 = nullptr, *r2 = nullptr;
    int64_t s1 = 0, s2 = 0;
    if (SoundBuffer_Lock(buffer, st.WritePos, z.Step, &r1, &s1, &r2, &s2) < 0) return -1;
    c = {st.WritePos, {static_cast<uint8_t *>(r1), static_cast<uint8_t *>(r2)}, {s1, s2}, {0, 0}};
    StreamSound_FillSilence(record, c, z.Step);
    SoundBuffer_Unlock(buffer, r1, s1, r2, s2);
    st.WritePos = int32_t((st.WritePos + Cursor_Total(c)) % z.Buffer);
  } else {
    bool first = false;
    int64_t offset = st.WritePos, amount = z.Step, cursor = 0;
    if (buffer->Valid && SoundBuffer_IsPlaying(buffer) == 0) {
      // The buffer is stopped. A write position already set means that the first fill is waiting
      // for play to start, and writing more would only use up decoded data.
      if (st.WritePos != SOUND_STREAM_UNFILLED) return 0;
      first = true;
      offset = 0;
      amount = z.FirstFill;
    } else {
      cursor = Stream_Cursor(buffer, z.Buffer);
      // The cursor must lie within Safe bytes behind the write position. Outside that span it is
      // just ahead of the write position, and a write would cover sound not yet heard.
      if (!Stream_InSpan(st.SafePos, st.WritePos, cursor)) return -1;
      // Below the wanted lead, the missing part replaces the fixed step. With 176400 bytes/s and
      // 32300 bytes ahead, lead is 93 of 192; the missing 99 make 34108 bytes instead of 22048. At
      // a lead of 191 only 344 bytes are written.
      const int64_t lead = Stream_Distance(cursor, st.WritePos, z.Buffer) * 512 / z.Rate;
      if (lead < z.Lead) amount = Stream_AlignDown((z.Lead - lead) * z.Rate / 512, z.Align);
    }
    amount = std::min(amount, z.Buffer);
    void *r1 = nullptr, *r2 = nullptr;
    int64_t s1 = 0, s2 = 0;
    if (SoundBuffer_Lock(buffer, offset, amount, &r1, &s1, &r2, &s2) < 0) return -1;
    c = {offset, {static_cast<uint8_t *>(r1), static_cast<uint8_t *>(r2)}, {s1, s2}, {0, 0}};
    StreamSound_Decode(record, c, cursor);
    SoundBuffer_Unlock(buffer, r1, s1, r2, s2);
    if (first) {
      st.WritePos = int32_t(Cursor_Total(c) % z.Buffer);
      // The first fill begins at offset 0, where play will begin too, so the span runs from 0 to
      // the write position.
      st.SafePos = 0;
      return 0;
    }
    st.WritePos = int32_t((st.WritePos + Cursor_Total(c)) % z.Buffer);
  }
  // Example: write position 22048 less 132300 is -110252, which wraps to 66148 in a ring of
  // 176400.
  int64_t safe = st.WritePos - z.Safe;
  if (safe < 0) safe += z.Buffer;
  st.SafePos = int32_t(safe);
  return 0;
}

static int StreamSound_CloseSource(SOUND_STREAM_SOURCE &s, int openedHere) {
  // Copied first, since the input is still needed after the decoder is closed. The order matters:
  // decoder, then the stream it reads, then the block under that stream.
  const DATA_STREAM input = s.Decoder.Stream;
  SoundConvert_Close(&s.Decoder);
  if (s.Kind == SOUND_SOURCE_FILE) {
    // A file is closed here only when AddStreamSoundFile opened it. The failure paths of
    // AddSreamSound pass 0, because their caller closes the input itself.
    if (openedHere && input.functions.Close != nullptr) input.functions.Close(input.stream);
  } else if (s.Stream.stream != 0) {
    MemStream_Close(s.Stream.stream);
  }
  s.Stream.stream = 0;
  Memory_Free(s.Data);
  s.Data = nullptr;
  return 0;
}

// Opens the source's decoder over its own data block through a memory stream.
static int StreamSound_OpenImageSource(SOUND_STREAM_SOURCE &s, const LOAD_SOUND_PARAMS *params) {
  s.Stream.functions = *GetMemStreamFunctions();
  s.Stream.stream = MemStream_Open(s.Data, uint64_t(s.DataSize));
  if (s.Stream.stream == 0) return -1;
  // On failure only the memory stream is undone; s.Data stays, and both callers free it.
  if (SoundLoad_SetupDecoder(&s.Decoder, &s.Stream, params) < 0) {
    MemStream_Close(s.Stream.stream);
    s.Stream.stream = 0;
    return -1;
  }
  return 0;
}

// Kind 0: the whole input decoded on a temporary decoder and kept as a WAV image.
static int StreamSound_MakeWaveImage(SOUND_STREAM_SOURCE &s, const DATA_STREAM *input, const LOAD_SOUND_PARAMS *params) {
  uint8_t *file = nullptr;
  int64_t fileSize = 0;
  if (StreamSound_ReadAll(input, &file, &fileSize) < 0) {
    Log_PrintfUtf16(u"音声データの読み込みに失敗しました");
    return -1;
  }
  DATA_STREAM memory = {*GetMemStreamFunctions(), MemStream_Open(file, uint64_t(fileSize))};
  SOUND_CONVERT_DATA decoder = {};
  SOUND_WAVE_FORMAT format = {};
  void *pcm = nullptr;
  int64_t pcmSize = 0;
  bool decoded = memory.stream != 0 &&
                 SoundLoad_SetupDecoder(&decoder, &memory, params) == 0;
  if (decoded) {
    decoded = SoundConvert_DecodeAll(&decoder, &format, &pcm, &pcmSize) == 0;
    SoundConvert_Close(&decoder);
  }
  // The memory stream reads from the file block without owning it here, so the block is freed only
  // after the decoder and the stream are closed.
  if (memory.stream != 0) MemStream_Close(memory.stream);
  Memory_Free(file);
  if (!decoded) {
    Log_PrintfUtf16(u"音声データの変換に失敗しました");
    return -1;
  }
  void *image = nullptr;
  const int built = WaveImage_Build(&image, &s.DataSize, &format, sizeof(format), pcm, pcmSize);
  Memory_Free(pcm);
  if (built < 0) return -1;
  s.Data = static_cast<uint8_t *>(image);
  if (StreamSound_OpenImageSource(s, params) < 0) {
    Memory_Free(s.Data);
    s.Data = nullptr;
    Log_PrintfUtf16(u"音声データのオープンに失敗しました");
    return -1;
  }
  return 0;
}

// The handle's first source decides its format and its buffer: its own, or that of a unioned stream
// sound of the same format.
static int StreamSound_SetupBuffer(SOUND_HANDLE_DATA *record, int handle, int unionHandle, int noWait) {
  SOUND_STREAM_STATE &st = record->Stream;
  SOUND_HANDLE_DATA *owner = unionHandle >= 0 ? Handle_Get<SOUND_HANDLE_DATA>(unionHandle, HANDLE_TYPE_SOUND) : nullptr;
  // The owner must have a buffer of its own: StreamSound_ResolveBuffer follows a single link. When
  // one of these tests fails the handle quietly gets its own buffer instead.
  if (owner != nullptr && owner != record && owner->Type == SOUND_TYPE_STREAM && owner->Stream.UnionHandle < 0 &&
      std::memcmp(&owner->Format, &record->Format, STREAM_FORMAT_COMPARE_BYTES) == 0) {
    CRITSEC_LOCK(&g_SoundSystem.StreamListLock);
    record->Type = SOUND_TYPE_STREAM;
    record->BufferCount = 1;
    HandleList_Add(&g_SoundSystem.StreamHead, &st.ListNode, handle, record);
    CritSec_Unlock(&g_SoundSystem.StreamListLock);
    st.UnionHandle = unionHandle;
    st.BufferSize = owner->Stream.BufferSize;
    owner->Stream.UserCount += 1;
  } else {
    // Cleared so that Stream_Sizes computes the ring from the format instead of returning a stored
    // size. The limit of INT32_MAX below fits the 32-bit ring offsets.
    st.BufferSize = 0;
    const int64_t size = Stream_Sizes(record).Buffer;
    if (size <= 0 || size > INT32_MAX || CreateSoundHandleBuffers(&record->Format, size, 1, 1, handle, -1, noWait) < 0) return -1;
    st.UnionHandle = -1;
    st.BufferSize = int32_t(size);
    record->Frequency = record->Format.SamplesPerSec;
  }
  st.UserCount = 0;
  st.CurrentUser = -1;
  st.DeleteDeferred = 0;
  return 0;
}

// Stops a stream sound. noWait: called from the handle's own load or deletion.
static int StreamSound_Stop_Locked(int handle, int atEnd, int noWait) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr || record->Type != SOUND_TYPE_STREAM) return -1;
  SOUND_BUFFER_DATA *buffer = nullptr;
  SOUND_HANDLE_DATA *owner = record;
  if (record->Stream.UnionHandle >= 0) owner = Handle_Get<SOUND_HANDLE_DATA>(record->Stream.UnionHandle, HANDLE_TYPE_SOUND);
  if (owner != nullptr) buffer = &owner->Buffers[0];
  // The position comes from the moving cursor, so it has to be taken before the buffer is stopped
  // or passed to another handle.
  if (buffer != nullptr && record->Stream.Active) StreamSound_UpdatePosition(record, buffer, -1);
  if (owner != nullptr && StreamSound_HeldByOther(handle, record)) return 0;
  if (atEnd) {
    // Nothing stops yet. The flag makes StreamSound_NextSource ignore loops, and the refill stops
    // the buffer once the end has been heard.
    record->Stream.StopAtEnd = 1;
    if (record->Stream.PlayType == SOUND_PLAY_LOOP) record->Stream.PlayType = SOUND_PLAY_BACK;
    return 0;
  }
  if (record->Stream.UnionHandle >= 0 && owner != nullptr) owner->Stream.CurrentUser = -1;
  if (buffer == nullptr || !buffer->Valid) return -1;
  const int playing = SoundBuffer_IsPlaying(buffer);
  if (playing < 0) return -1;
  if (playing == 1) SoundBuffer_Stop(buffer, 1);
  // Active and the write position are left alone, so a later StreamSound_Prepare neither seeks nor
  // refills, and play goes on from the stopped place.
  record->Paused[0] = 0;
  record->WasPlaying[0] = 0;
  return 0;
}

static int StreamSound_PreparePlay(int handle, SOUND_HANDLE_DATA *record, int playType, int fromTop,
                                   SOUND_BUFFER_DATA **out) {
  if (StreamSound_ResolveBuffer(handle, record, out, 1) < 0) return -1;
  // StreamSound_Play takes this 1 as a refusal and returns -1, leaving the running sound
  // undisturbed.
  if (!fromTop && StreamSound_IsPlaying(handle) == 1) return 1;
  StreamSound_Stop(handle, 0);
  SOUND_STREAM_STATE &st = record->Stream;
  // A sound that ran to its end and is now played with the other loop setting starts again from
  // the top.
  if (((playType ^ st.PlayType) & SOUND_PLAY_LOOP_BIT) != 0 && st.Finished) {
    st.Finished = 0;
    Stream_ResetPosition(st);
  }
  if (fromTop) {
    st.Finished = 0;
    if (st.PlayPos != 0) Stream_ResetPosition(st);
  }
  st.PlayType = playType;
  st.StopAtEnd = 0;
  StreamSound_Prepare(handle, 0);
  // The stop above gives up a shared buffer, so the handle claims it again before its settings are
  // applied.
  if (StreamSound_ResolveBuffer(handle, record, out, 1) < 0) return -1;
  SoundHandle_ApplySettings(record, *out);
  return 0;
}

// The loop setters' common start: a normal sound is rebuilt as a stream sound first (not from a
// load's own job); a sound made of several sources takes no loop point.
static SOUND_HANDLE_DATA *StreamSound_LoopTarget(int handle, int noWait, const char16_t *severalSources) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr) return nullptr;
  if (record->Type != SOUND_TYPE_STREAM) {
    if (noWait || ConvertToStreamSound(handle) < 0) return nullptr;
    // The conversion deletes and creates the handle again, so the old record pointer must not be
    // used after it.
    record = SoundHandle_Get(handle, noWait);
    if (record == nullptr) return nullptr;
  }
  if (record->Stream.SourceCount >= 2) {
    Log_AddUtf16(severalSources);
    return nullptr;
  }
  return record;
}

// ---- Public functions ----------------------------------------------------------------------------

int StreamSound_ReadAll(const DATA_STREAM *input, uint8_t **data, int64_t *size) {
  const STREAM_FUNCTIONS &f = input->functions;
  if (f.Seek(input->stream, 0, FILE_SEEK_END) != 0) return -1;
  const int64_t length = f.Tell(input->stream);
  f.Seek(input->stream, 0, FILE_SEEK_SET);
  if (length < 0) return -1;
  // At least one byte is asked for, so an empty stream still yields a block. The caller owns the
  // block, and size reports the bytes actually read, which may be fewer than the measured length.
  uint8_t *block = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(std::max<int64_t>(length, 1))));
  if (block == nullptr) {
    Log_PrintfUtf16(u"ストリームの読み込みに必要なメモリの確保に失敗しました");
    return -1;
  }
  const int64_t got = int64_t(f.Read(block, 1, uint64_t(length), input->stream));
  *data = block;
  *size = got;
  return 0;
}

// Opens one more source and, for the first one, fixes the handle's format and buffer. On success
// keepOpen receives 1 when the input has been copied and the caller should close it, and 0 when
// the decoder goes on reading from it.
int AddSreamSound(LOAD_SOUND_PARAMS *params, const DATA_STREAM *input, int loopCount, int handle, int kind,
                  int *keepOpen, int unionHandle, int noWait) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr || params == nullptr || input == nullptr) return -1;
  SOUND_STREAM_STATE &st = record->Stream;
  if (st.SourceCount > 0) {
    if (record->Type != SOUND_TYPE_STREAM) {
      Log_AddUtf16(u"ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
      return -1;
    }
    SOUND_BUFFER_DATA *buffer = nullptr;
    const bool held = StreamSound_HeldByOther(handle, record);
    // A handle whose shared buffer is in another's hands is not sounding itself, so it may take a
    // source without the playing test.
    if (!held && (StreamSound_ResolveBuffer(handle, record, &buffer, 0) < 0 || !buffer->Valid ||
                  SoundBuffer_IsPlaying(buffer) != 0)) {
      Log_AddUtf16(u"既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
      return -1;
    }
    if (st.SourceCount >= SOUND_STREAM_SOURCE_MAX) {
      Log_AddUtf16(u"ストリーム風サウンドの制御データ領域がいっぱいです\n");
      return -1;
    }
  }
  const int index = st.SourceCount;
  SOUND_STREAM_SOURCE &s = st.Sources[index];
  std::memset(&s, 0, sizeof(s));
  s.Kind = kind;
  s.LoopEnd = -1;
  st.OpenedHere[index] = 0;
  input->functions.Seek(input->stream, 0, FILE_SEEK_SET);
  LOAD_SOUND_PARAMS local = *params;
  int keep = 1;
  if (kind == SOUND_SOURCE_WAVE_IMAGE) {
    if (StreamSound_MakeWaveImage(s, input, &local) < 0) return -1;
  } else if (kind == SOUND_SOURCE_FILE_IMAGE) {
    if (StreamSound_ReadAll(input, &s.Data, &s.DataSize) < 0) {
      Log_PrintfUtf16(u"音声データの読み込みに失敗しました");
      return -1;
    }
    if (StreamSound_OpenImageSource(s, &local) < 0) {
      Memory_Free(s.Data);
      s.Data = nullptr;
      Log_PrintfUtf16(u"音声データのオープンに失敗しました");
      return -1;
    }
  } else {
    // Only a first source decides: the ring is sized with it, and a later file source's 12-second lead
    // would not fit the one-second ring that an image source made.
    if (index == 0) st.LargeBuffer = 1;
    if (SoundLoad_SetupDecoder(&s.Decoder, input, &local) < 0) {
      Log_PrintfUtf16(u"音声データのオープンに失敗しました");
      return -1;
    }
    keep = 0;
  }
  // The loop area stored in the data is asked for only when the caller gave none, that is when
  // start equals end in both samples and time.
  if (kind != SOUND_SOURCE_WAVE_IMAGE && local.LoopStartSample == local.LoopEndSample &&
      local.LoopStartTime == local.LoopEndTime && !local.IgnoreLoop) {
    SoundConvert_GetLoopArea(&s.Decoder, &local.LoopStartSample, &local.LoopEndSample);
  }
  SOUND_WAVE_FORMAT format = {};
  SoundConvert_GetOutputFormat(&s.Decoder, &format);
  // All sources are written into the same ring one after another, so they must share one format.
  if (index > 0 && std::memcmp(&format, &record->Format, STREAM_FORMAT_COMPARE_BYTES) != 0) {
    StreamSound_CloseSource(s, 0);
    Log_PrintfUtf16(u"フォーマットの違う音声データは同時に使うことは出来ません");
    return -1;
  }
  if (index == 0) {
    record->Format = format;
    if (StreamSound_SetupBuffer(record, handle, unionHandle, noWait) < 0) {
      StreamSound_CloseSource(s, 0);
      return -1;
    }
  }
  s.LoopCount = int8_t(loopCount);
  // Raised only when everything has succeeded. After an earlier failure the slot stays outside the
  // count and the next call clears it and uses it again.
  st.SourceCount = index + 1;
  int64_t total = 0;
  for (int i = 0; i < st.SourceCount; ++i) {
    total += std::max<int64_t>(SoundConvert_GetDecodedSize(&st.Sources[i].Decoder), 0) / std::max<int>(format.BlockAlign, 1);
  }
  st.TotalSamples = total;
  if (keepOpen != nullptr) *keepOpen = keep;
  // The loop area found in the data travels back to the caller's settings.
  params->LoopStartSample = local.LoopStartSample;
  params->LoopEndSample = local.LoopEndSample;
  return 0;
}

int AddStreamSoundFile(LOAD_SOUND_PARAMS *params, const wchar_t *path, int loopCount, int handle, int kind,
                       int unionHandle, int noWait) {
  const uintptr_t file = Stream_Open(path, 0, 1, 0);
  if (file == 0) {
    Log_PrintfUtf16(u"Sound File Open Error : %s", reinterpret_cast<const char16_t *>(path));
    return -1;
  }
  const DATA_STREAM input = {*GetFileStreamFunctions(), file};
  int keepOpen = 1;
  if (AddSreamSound(params, &input, loopCount, handle, kind, &keepOpen, unionHandle, noWait) < 0) {
    Stream_Close(file);
    Log_PrintfUtf16(u"Sound File Setup Error : %s", reinterpret_cast<const char16_t *>(path));
    return -1;
  }
  if (keepOpen) Stream_Close(file);
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 1);
  // Marks the source just added, so that StreamSound_CloseSource closes the file that the decoder
  // is still reading.
  if (record != nullptr) record->Stream.OpenedHere[record->Stream.SourceCount - 1] = 1;
  return 0;
}

int AddStreamSoundFromImage(LOAD_SOUND_PARAMS *params, const void *image, int64_t size, int loopCount, int handle,
                            int kind, int unionHandle, int noWait) {
  const uintptr_t memory = MemStream_Open(image, uint64_t(std::max<int64_t>(size, 0)));
  if (memory == 0) {
    Log_AddUtf16(u"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
    return -1;
  }
  const DATA_STREAM input = {*GetMemStreamFunctions(), memory};
  // The memory stream is closed before this function returns, so a decoder can't go on reading
  // from it. The image kind copies the data first, and the caller may free its own block
  // afterwards.
  if (kind == SOUND_SOURCE_FILE) kind = SOUND_SOURCE_FILE_IMAGE;
  int keepOpen = 1;
  const int result = AddSreamSound(params, &input, loopCount, handle, kind, &keepOpen, unionHandle, noWait);
  MemStream_Close(memory);
  if (result < 0) {
    Log_AddUtf16(u"ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
    return -1;
  }
  return 0;
}

// Finds the buffer to play through and notes the handle as its user, also when claim is 0. When
// another handle is the user, claim decides between stopping that one and giving up with -1.
int StreamSound_ResolveBuffer(int handle, SOUND_HANDLE_DATA *record, SOUND_BUFFER_DATA **buffer, int claim) {
  SOUND_HANDLE_DATA *owner = record;
  if (record->Stream.UnionHandle >= 0) {
    owner = Handle_Get<SOUND_HANDLE_DATA>(record->Stream.UnionHandle, HANDLE_TYPE_SOUND);
    if (owner == nullptr) return -1;
  }
  const int user = owner->Stream.CurrentUser;
  if (user >= 0 && user != handle) {
    if (!claim) return -1;
    StreamSound_StopEx(user, 0, 1);
  }
  owner->Stream.CurrentUser = handle;
  *buffer = &owner->Buffers[0];
  return 0;
}

int StreamSound_Prepare(int handle, int noWait) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr || record->Type != SOUND_TYPE_STREAM) return 0;
  if (!noWait && StreamSound_IsPlaying(handle) == 1) return 0;
  SOUND_BUFFER_DATA *buffer = nullptr;
  if (StreamSound_ResolveBuffer(handle, record, &buffer, 0) < 0 || record->Stream.Active) return 0;
  SOUND_STREAM_STATE &st = record->Stream;
  // The first fill is written from offset 0, so the play cursor has to start there as well.
  SoundBuffer_SetPosition(buffer, 0);
  st.WritePos = SOUND_STREAM_UNFILLED;
  st.SafePos = -1;
  st.LastCursor = 0;
  st.EndReached = 0;
  SoundConvert_SeekSample(&Stream_Current(record).Decoder, st.DecodePos / std::max<int>(record->Format.BlockAlign, 1));
  // Refills ignore the handle until Active is set. Setting it after the offsets and the decoder
  // are in place keeps a background refill from working on a half-reset state.
  Stream_Locked(__LINE__, [&] {
    st.Active = 1;
    return 0;
  });
  StreamSound_Refill(handle, noWait);
  return 0;
}

int StreamSound_Refill(int handle, int noWait) {
  return Stream_Locked(__LINE__, [&] { return StreamSound_Refill_Locked(handle, noWait); });
}

int StreamSound_Play(int handle, int playType, int fromTop) {
  const int result = Stream_Locked(__LINE__, [&] {
    SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
    SOUND_BUFFER_DATA *buffer = nullptr;
    if (record == nullptr || record->Type != SOUND_TYPE_STREAM) return -1;
    if (StreamSound_PreparePlay(handle, record, playType, fromTop, &buffer) != 0) return -1;
    if (SoundBuffer_Play(buffer, 1) < 0) return -1;
    SoundHandle_JoinPlayList3D(record);
    return 0;
  });
  // Waits after this call has released the lock, since the refills need it to keep the sound
  // going.
  if (result == 0 && playType == SOUND_PLAY_WAIT) SoundHandle_WaitForEnd(handle);
  return result;
}

int StreamSound_Stop(int handle, int atEnd) { return StreamSound_StopEx(handle, atEnd, 0); }

int StreamSound_StopEx(int handle, int atEnd, int noWait) {
  return Stream_Locked(__LINE__, [&] { return StreamSound_Stop_Locked(handle, atEnd, noWait); });
}

int StreamSound_IsPlaying(int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  int heldByOther = 0;
  SOUND_BUFFER_DATA *buffer = SoundHandle_BufferInUse(handle, record, &heldByOther);
  if (heldByOther) return 0;
  // A paused sound answers with the state it had when it was paused, because the buffer itself may
  // be stopped.
  if (record->Paused[0]) return record->WasPlaying[0];
  if (buffer == nullptr || !buffer->Valid) return -1;
  return SoundBuffer_IsPlaying(buffer);
}

int64_t StreamSound_GetPlayPosition(int handle) {
  return Stream_Locked(__LINE__, [&]() -> int64_t {
    SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
    if (record == nullptr) return -1;
    SOUND_BUFFER_DATA *buffer = nullptr;
    if (record->Stream.Active && StreamSound_ResolveBuffer(handle, record, &buffer, 0) == 0) {
      StreamSound_UpdatePosition(record, buffer, -1);
    }
    return record->Stream.PlayPos;
  });
}

int StreamSound_Seek(int64_t bytes, int handle, int noWait) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr || record->Type != SOUND_TYPE_STREAM) return -1;
  // Must be read before the stop, which would make it false every time.
  const bool wasPlaying = StreamSound_IsPlaying(handle) == 1;
  StreamSound_StopEx(handle, 0, noWait);
  const int result = Stream_Locked(__LINE__, [&] {
    SOUND_HANDLE_DATA *r = SoundHandle_Get(handle, noWait);
    if (r == nullptr) return -1;
    SOUND_STREAM_STATE &st = r->Stream;
    const int64_t align = std::max<int>(r->Format.BlockAlign, 1);
    // Up to the very end of the sound, and only for a sound of one source. A negative position is no
    // place in the sound; one inside a frame is taken to the frame's start, since the refill writes from
    // it and a part frame would shift every later write of the ring (swapped channels, noise).
    if (bytes < 0 || bytes > st.TotalSamples * align || st.SourceCount > 1) return -1;
    // Also clears Active, so the restart below seeks the decoder and refills the ring from the new
    // position.
    Stream_ResetPosition(st);
    st.PlayPos = st.DecodePos = Stream_AlignDown(bytes, align);
    return 0;
  });
  // Runs after a refused position too: the sound then goes on from where it was stopped, while the
  // caller still gets -1.
  if (wasPlaying) {
    record = SoundHandle_Get(handle, noWait);
    if (record != nullptr) StreamSound_Play(handle, record->Stream.PlayType, 0);
  }
  return result;
}

int StreamSound_SeekTime(int64_t milliseconds, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  return StreamSound_Seek(SamplesFromMilliseconds(record->Format.SamplesPerSec, milliseconds) * record->Format.BlockAlign,
                          handle, 0);
}

int StreamSound_ReleaseSources(SOUND_HANDLE_DATA *record) {
  SOUND_STREAM_STATE &st = record->Stream;
  for (int i = 0; i < st.SourceCount && i < SOUND_STREAM_SOURCE_MAX; ++i) StreamSound_CloseSource(st.Sources[i], st.OpenedHere[i]);
  st.SourceCount = 0;
  return 0;
}

int SetSoundHandleLoopStartSample(int64_t sample, int handle, int noWait) {
  if (!Sound_IsRunning()) return -1;
  return Stream_Locked(__LINE__, [&] {
    SOUND_HANDLE_DATA *record = StreamSound_LoopTarget(
        handle, noWait, u"二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n");
    if (record == nullptr || record->Stream.SourceCount < 1) return -1;
    SOUND_STREAM_SOURCE &s = record->Stream.Sources[0];
    // -1 removes the loop: the source plays once from its beginning. Otherwise LoopCount becomes
    // -1, which makes StreamSound_NextSource jump back to LoopStart without end.
    if (sample == -1) {
      s.LoopStart = 0;
      s.LoopCount = 0;
      return 0;
    }
    if (sample < 0 || sample >= record->Stream.TotalSamples) return -1;
    s.LoopStart = sample;
    SoundConvert_SetSeekHint(&s.Decoder, sample);
    s.LoopCount = -1;
    return 0;
  });
}

int SetSoundHandleLoopEndSample(int64_t sample, int handle, int noWait) {
  if (!Sound_IsRunning()) return -1;
  bool seek = false;
  int64_t position = 0;
  const int result = Stream_Locked(__LINE__, [&] {
    SOUND_HANDLE_DATA *record = StreamSound_LoopTarget(
        handle, noWait, u"二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません\n");
    if (record == nullptr || record->Stream.SourceCount < 1) return -1;
    SOUND_STREAM_SOURCE &s = record->Stream.Sources[0];
    if (sample == -1) {
      s.LoopEnd = -1;
      return 0;
    }
    if (sample < 0 || sample >= record->Stream.TotalSamples) return -1;
    // The end is exclusive: decoding stops at byte align * LoopEnd, so the sample with this number
    // is not heard.
    s.LoopEnd = sample;
    // Already decoded past the new end: go back to where the sound is heard, so that the next fill
    // honours it.
    if (record->Stream.DecodePos > int64_t(record->Format.BlockAlign) * sample) {
      SOUND_BUFFER_DATA *buffer = nullptr;
      if (record->Stream.Active && StreamSound_ResolveBuffer(handle, record, &buffer, 0) == 0) {
        StreamSound_UpdatePosition(record, buffer, -1);
      }
      position = record->Stream.PlayPos;
      seek = true;
    }
    return 0;
  });
  // Done outside the lock taken above, because the seek takes it for itself and may start play
  // again. Its result is not passed on.
  if (result == 0 && seek) StreamSound_Seek(position, handle, noWait);
  return result;
}

int SetSoundHandleLoopSamples(int64_t start, int64_t end, int handle, int noWait) {
  // Also refuses -1 for both, so the pair can't be used to remove a loop. When only the end is
  // refused afterwards, the new start stays in force.
  if (start >= end) return -1;
  if (SetSoundHandleLoopStartSample(start, handle, noWait) < 0) return -1;
  return SetSoundHandleLoopEndSample(end, handle, noWait);
}

int SetSoundHandleLoopTimes(int64_t startMs, int64_t endMs, int handle, int noWait) {
  if (startMs >= endMs) return -1;
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr) return -1;
  // Both times are converted before the first setter runs, since that may rebuild the handle and
  // make the record pointer stale.
  const int64_t rate = record->Format.SamplesPerSec;
  const int64_t start = startMs == -1 ? -1 : SamplesFromMilliseconds(rate, startMs);
  const int64_t end = endMs == -1 ? -1 : SamplesFromMilliseconds(rate, endMs);
  if (SetSoundHandleLoopStartSample(start, handle, noWait) < 0) return -1;
  return SetSoundHandleLoopEndSample(end, handle, noWait);
}

int SetSoundHandleLoopStartTime(int64_t milliseconds, int handle, int noWait) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr) return -1;
  // -1 means removal and is passed on unconverted.
  const int64_t sample = milliseconds == -1 ? -1 : SamplesFromMilliseconds(record->Format.SamplesPerSec, milliseconds);
  return SetSoundHandleLoopStartSample(sample, handle, noWait);
}

int SetSoundHandleLoopEndTime(int64_t milliseconds, int handle, int noWait) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr) return -1;
  const int64_t sample = milliseconds == -1 ? -1 : SamplesFromMilliseconds(record->Format.SamplesPerSec, milliseconds);
  return SetSoundHandleLoopEndSample(sample, handle, noWait);
}

int ConvertToStreamSound(int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  if (record->Type == SOUND_TYPE_STREAM) return 0;
  void *image = nullptr;
  int64_t imageSize = 0;
  // The image is built before anything of the old sound is touched, so a failure here leaves the
  // handle as it was. A failure after the deletion below leaves no handle.
  if (record->Pcm == nullptr ||
      WaveImage_Build(&image, &imageSize, &record->Format, sizeof(record->Format), record->Pcm, record->PcmSize) < 0) {
    Log_AddUtf16(u"ストリームサウンドハンドルの作成に失敗しました\n");
    return -1;
  }
  // These settings go with the old record when it is deleted, so they are read now and put back at
  // the end.
  const int volume = GetSoundHandleChannelVolume(0, handle);
  const int64_t position = GetSoundHandlePosition(handle);
  const int frequency = int(record->Frequency);
  const int pan = record->Pan;
  const int is3D = record->Is3D;
  StopSoundHandle(handle, 0);
  Handle_Delete(handle);
  int result = -1;
  // Asks for the same handle number again, so that the number the program holds stays valid.
  if (Handle_Create(HANDLE_TYPE_SOUND, 0, handle) == handle) {
    record = Handle_Get<SOUND_HANDLE_DATA>(handle, HANDLE_TYPE_SOUND);
    record->Is3D = is3D;
    if (is3D) {
      CRITSEC_LOCK(&g_SoundSystem.List3DLock);
      HandleList_Add(&g_SoundSystem.List3DHead, &record->List3DNode, handle, record);
      CritSec_Unlock(&g_SoundSystem.List3DLock);
    }
    LOAD_SOUND_PARAMS params;
    LoadSoundParams_Init(&params);
    params.IgnoreLoop = 1;
    result = AddStreamSoundFromImage(&params, image, imageSize, 0, handle, SOUND_SOURCE_WAVE_IMAGE, -1, 0);
    if (result < 0) Handle_Delete(handle);
  }
  // Freed only now: the new source has made its own copy by this point, whether or not it
  // succeeded in opening.
  Memory_Free(image);
  if (result < 0) {
    Log_AddUtf16(u"ストリームサウンドハンドルの作成に失敗しました\n");
    return -1;
  }
  SetSoundHandleVolumeDb(volume, handle);
  if (position > 0) StreamSound_Seek(position, handle, 0);
  SetSoundHandleFrequency(frequency, handle);
  SetSoundHandlePan(pan, handle);
  return 0;
}
