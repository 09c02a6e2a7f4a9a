// Movie Graphs: a load request whose file (or memory image) no image loader accepts opens as a movie;
// the Graph gets a picture of the movie's frame size, keeps the movie handle in its shared picture
// (deleted with the picture's last Graph) and registers the frame callback, which moves the movie's
// current frame into the Graph's textures or software image whenever the movie is brought up to
// date before a draw. Calls QnMovie and the Theora decoder, the filters (the plane Graphs converted
// into the Graph), QnGraphicsCreate (parameters, transfers), QnGraphicsGraph (records), QnMemImg
// (software copies), QnLog. Owns no state.

#include <algorithm>
#include <cstring>

#include "QnGraphFilter.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsMovie.h"
#include "QnLog.h"
#include "QnMemImg.h"
#include "QnMovie.h"
#include "QnUseCLibOggTheora.h"

// ---- Internal functions --------------------------------------------------------------------------

static const char16_t *GraphMovie_Name(const wchar_t *name) {
  return reinterpret_cast<const char16_t *>(name != nullptr ? name : L"(memory)");
}

// The movie delivers frames that carry alpha (a platform movie asked to keep its renderer's alpha).
static int GraphMovie_FrameHasAlpha(const MOVIE_HANDLE_DATA *movie) {
  return !movie->Theora && movie->Options.FramesWithAlpha != 0 && movie->FrameImage.format.alphaWidth != 0;
}

// Rows of the frame straight into the software picture when both share one layout, else through
// the pixel conversion (an alpha movie: the left half with the right half as its alpha).
static void GraphMovie_CopyToSoftware(const MOVIE_HANDLE_DATA *movie, const BASEIMAGE *frame,
                                      GRAPH_HANDLE_DATA *record) {
  MEMIMG &soft = record->Orig->SoftImage;
  if (!MemImg_IsValid(&soft) || frame == nullptr || frame->pixels == nullptr) return;
  const PIXELFORMAT *format = soft.Body->PixelFormat;
  const int alphaMovie = movie->Options.AlphaMovie != 0;
  const int width = std::min(soft.Width, alphaMovie ? frame->width / 2 : frame->width);
  const int height = std::min(soft.Height, frame->height);
  if (movie->PlayType != 2 && !alphaMovie && format != nullptr &&
      format->bytesPerPixel == frame->format.bytesPerPixel && format->redMask == frame->format.redMask &&
      format->greenMask == frame->format.greenMask && format->blueMask == frame->format.blueMask &&
      format->channelCount == 0 && (format->bytesPerPixel == 1 || format->bytesPerPixel == 2 ||
                                    format->bytesPerPixel == 4)) {
    const size_t rowBytes = size_t(width) * format->bytesPerPixel;
    for (int y = 0; y < height; ++y) {
      std::memcpy(soft.Image + int64_t(y) * soft.Body->Pitch,
                  static_cast<const uint8_t *>(frame->pixels) + int64_t(y) * frame->pitch, rowBytes);
    }
    return;
  }
  BASEIMAGE colour = *frame, alpha{};
  if (alphaMovie) {
    colour = Movie_ImageView(frame, 0, 0, frame->width / 2, frame->height);
    alpha = Movie_ImageView(frame, frame->width / 2, 0, frame->width / 2, frame->height);
  }
  MemImg_CopyFromBaseImage(&colour, alphaMovie ? &alpha : nullptr, &soft, 0, 0, width, height, 0, 0, 0);
}

// A movie's Y and UV plane Graphs, the picture at (left, top) of the Y plane, converted into the Graph
// by the device with the planes' colour range; an alpha movie's alpha is the plane picture beside it.
static int GraphMovie_ConvertPlanes(int yGraph, int uvGraph, int left, int top, const GRAPH_HANDLE_DATA *record,
                                    int graph, int alphaMovie, int range) {
  if (yGraph < 0 || uvGraph < 0) return -1;
  return Filter_MoviePlanesToGraph(yGraph, uvGraph, left, top, left + record->Width, top + record->Height, graph,
                                   alphaMovie, range);
}

// The frame through the decoder's YUV surface, which the back end copies into the Graph converting it:
// 0 when that way showed the frame (or nothing new came), -1 to take the other ways.
static int GraphMovie_UploadSurface(MOVIE_HANDLE_DATA *movie, THEORA_DECODE_STATE *decoder,
                                    GRAPH_HANDLE_DATA *record) {
  const int produced = TheoraDecoder_PrepareFrameImage(decoder, 0, 0, 1, 0);
  if (!decoder->SurfaceReady) return -1;
  if (produced == 0 && movie->FrameShown) return 0;
  if (Graphics_Hardware_UpdateGraphMovie(record, TheoraDecoder_GetYUVSurface(decoder), int(decoder->Info.offset_x),
                                         int(decoder->Info.offset_y)) != 0)
    return -1;
  movie->FrameShown = 1;
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

void Graphics_Graph_UpdateMovie(MOVIE_HANDLE_DATA *movie, int64_t userValue) {
  const int graph = int(userValue);
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (movie == nullptr || record == nullptr || record->Orig == nullptr) return;
  const int alphaMovie = movie->Options.AlphaMovie != 0;
  const BASEIMAGE *frame = movie->CurrentImage;
  // With shaders the frame goes to the device as Y and UV Graphs and is converted there (an alpha
  // movie through the alpha kind); otherwise the decoder converts on the CPU.
  const int useGraphs = record->Orig->Desc.Hardware != 0 && Movie_UsesYUVGraphs(movie->Options.NoShaderConversion);
  if (movie->Theora) {
    THEORA_DECODE_STATE *decoder = movie->Decoder;
    if (record->Orig->Desc.Hardware != 0 && !alphaMovie && decoder->SurfaceExists &&
        GraphMovie_UploadSurface(movie, decoder, record) == 0)
      return;
    const int produced = TheoraDecoder_PrepareFrameImage(decoder, !useGraphs, useGraphs, 0, 0);
    if (produced == 0 && movie->FrameShown) return;
    if (useGraphs && decoder->GraphsReady &&
        GraphMovie_ConvertPlanes(TheoraDecoder_GetYGraph(decoder), TheoraDecoder_GetUVGraph(decoder),
                                 int(decoder->Info.offset_x), int(decoder->Info.offset_y), record, graph, alphaMovie,
                                 FILTER_YUV_PLANES_STUDIO) == 0) {
      movie->FrameShown = 1;
      return;
    }
    frame = TheoraDecoder_GetBaseImage(movie->Decoder);
  } else if (useGraphs) {
    // Media Foundation's planes are in the decoders' studio range; the DirectShow renderer's YUV
    // layouts in the full range its CPU conversion uses.
    const int mediaFoundation = movie->MF.Reader != nullptr;
    const int planesReady = mediaFoundation ? movie->MF.GraphsReady : movie->DS.PlanesReady;
    if (planesReady && GraphMovie_ConvertPlanes(movie->YGraph, movie->UVGraph, 0, 0, record, graph, alphaMovie,
                                                mediaFoundation ? FILTER_YUV_PLANES_STUDIO
                                                                : FILTER_YUV_PLANES_FULL) == 0) {
      movie->FrameShown = 1;
      return;
    }
  }
  if (frame == nullptr || frame->pixels == nullptr) return;
  if (record->Orig->Desc.Hardware == 0) {
    GraphMovie_CopyToSoftware(movie, frame, record);
    movie->FrameShown = 1;
    return;
  }
  const int left = record->OrigX, top = record->OrigY;
  if (alphaMovie) {
    const BASEIMAGE colour = Movie_ImageView(frame, 0, 0, frame->width / 2, frame->height);
    const BASEIMAGE alpha = Movie_ImageView(frame, frame->width / 2, 0, frame->width / 2, frame->height);
    Graphics_BltBmpOrBaseImageToGraph3(left, top, left + record->Width, top + record->Height, 0, 0, graph, &colour,
                                       &alpha, 0, 0, 0, 0);
  } else {
    Graphics_BltBmpOrBaseImageToGraph3(left, top, left + record->Width, top + record->Height, 0, 0, graph, frame,
                                       nullptr, 0, 0, 0, 0);
  }
  movie->FrameShown = 1;
}

int Graphics_Graph_OpenMovie(const GRAPH_LOAD_REQUEST *request, int graph, const wchar_t *name, const void *memory,
                             int size, int, int surfaceMode, int onWorker) {
  if (request == nullptr) return -1;
  int width = 0, height = 0;
  const MOVIE_OPEN_OPTIONS &options = request->Param.Movie;
  const int movieHandle = Movie_Open(graph, &options, name, name == nullptr ? memory : nullptr, size, &width, &height,
                                     surfaceMode, 0, onWorker);
  if (movieHandle < 0) {
    Log_PrintfUtf16(u"Image File Load Error : %s \n", GraphMovie_Name(name));
    return -1;
  }
  // The open ran inside this load: its record is complete.
  MOVIE_HANDLE_DATA *movie = Handle_Get<MOVIE_HANDLE_DATA>(movieHandle, HANDLE_TYPE_MOVIE);
  const int alphaMovie = options.AlphaMovie != 0;
  const int frameAlpha = movie != nullptr && GraphMovie_FrameHasAlpha(movie);

  GRAPH_CREATE_PARAM param = request->Param.Create;
  param.ColorBitDepth = GetScreenColorBits();
  param.AlphaChannel = frameAlpha;
  param.ChannelCount = 0;
  param.ChannelBits = 0;
  param.Reserved2 = 1;
  param.AlphaTest = 0;
  param.CubeMap = 0;
  param.ManagedTexture = 0;
  param.MipLevels = 0;
  param.Reserved1[0] = 1;
  // A picture the frames are drawn into is a render target: a Theora movie whose frames the device
  // copies out of the decoder's YUV surface, or an opaque movie converted by the shaders (an alpha
  // movie's conversion draws through a work target and is copied in).
  const int surfaceFrames = movie != nullptr && movie->Theora && movie->Decoder->SurfaceExists;
  if (surfaceFrames || (!alphaMovie && Filter_UseShaders() && !frameAlpha)) {
    param.Drawable = 1;
    param.DrawableAlpha = param.DrawableFloat = 0;
    param.DrawableChannelCount = 0;
  }
  if (Graphics_Graph_CreateOrigData(&param, graph, alphaMovie ? width / 2 : width, height, alphaMovie || frameAlpha, 0,
                                    0, 0, -1, onWorker) != 0) {
    Log_PrintfUtf16(u"Graph Handle Setup Error : %s", GraphMovie_Name(name));
    DeleteAnyHandle(movieHandle);
    return -1;
  }
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  if (record == nullptr || record->Orig == nullptr) {
    DeleteAnyHandle(movieHandle);
    return -1;
  }
  record->Orig->MovieHandle = movieHandle;
  if (movie != nullptr) {
    movie->UpdateCallback = Graphics_Graph_UpdateMovie;
    movie->UserValue = graph;
  }
  return 0;
}
