// The second Vorbis file reader of the Ogg Vorbis method: Tremor, the integer-only Vorbis decoder,
// chosen by a decoder's alternative-reader flag (the movies' sound tracks set it). Its names are
// libvorbis's, so the build links it with every symbol renamed with a qn_tremor_ prefix; this file
// alone sees its headers. Tremor always decodes to 16-bit signed words: 8-bit unsigned output is
// made from them here. Calls Tremor over the decoder's stream callbacks (QnUseCLibOgg); owns nothing.

#define ov_open_callbacks qn_tremor_ov_open_callbacks
#define ov_info qn_tremor_ov_info
#define ov_comment qn_tremor_ov_comment
#define ov_read qn_tremor_ov_read
#define ov_pcm_seek qn_tremor_ov_pcm_seek
#define ov_pcm_total qn_tremor_ov_pcm_total
#define ov_clear qn_tremor_ov_clear

#include "QnSoundConvert.h"

#include <algorithm>

#include <tremor/ivorbisfile.h>

// ---- Constants -----------------------------------------------------------------------------------

// 16-bit words decoded per read when 8-bit output is asked for.
static constexpr int TREMOR_WORDS = 2048;

static_assert(sizeof(OggVorbis_File) <= SOUND_VORBIS_READER_BYTES, "the reader's record must fit the method state");

// ---- Internal functions --------------------------------------------------------------------------

static OggVorbis_File *Tremor_File(void *file) { return static_cast<OggVorbis_File *>(file); }

static int Tremor_Open(void *file, DATA_STREAM *source) {
  const ov_callbacks callbacks = {SoundConvert_OggRead, SoundConvert_OggSeek, SoundConvert_OggClose, SoundConvert_OggTell};
  return ov_open_callbacks(source, Tremor_File(file), nullptr, 0, callbacks);
}

static int Tremor_Info(void *file, int *channels, long *rate) {
  const vorbis_info *info = ov_info(Tremor_File(file), -1);
  if (info == nullptr) return -1;
  *channels = info->channels;
  *rate = info->rate;
  return 0;
}

static void Tremor_Comments(void *file, char ***comments, int *count) {
  const vorbis_comment *c = ov_comment(Tremor_File(file), -1);
  *comments = c != nullptr ? c->user_comments : nullptr;
  *count = c != nullptr ? c->comments : 0;
}

static long Tremor_Read(void *file, uint8_t *destination, int bytes, int wordBytes) {
  int stream = 0;
  if (wordBytes != 1) return ov_read(Tremor_File(file), reinterpret_cast<char *>(destination), bytes & ~1, &stream);
  // 8-bit: the top byte of each word, offset to unsigned (as 8-bit WAVE data is).
  int16_t words[TREMOR_WORDS];
  const long n = ov_read(Tremor_File(file), reinterpret_cast<char *>(words), std::min(bytes, TREMOR_WORDS) * 2, &stream);
  if (n <= 0) return n;
  for (long i = 0; i < n / 2; ++i) destination[i] = uint8_t((words[i] >> 8) + 128);
  return n / 2;
}

static int Tremor_PcmSeek(void *file, int64_t sample) { return ov_pcm_seek(Tremor_File(file), sample); }
static int64_t Tremor_PcmTotal(void *file) { return ov_pcm_total(Tremor_File(file), -1); }
static void Tremor_Clear(void *file) { ov_clear(Tremor_File(file)); }

// ---- Public functions ----------------------------------------------------------------------------

const SOUND_VORBIS_READER SoundConvert_TremorReader = {
    u"Tremor",        Tremor_Open,    Tremor_Info,     Tremor_Comments, Tremor_Read,
    Tremor_PcmSeek,   Tremor_PcmTotal, Tremor_Clear,
};
