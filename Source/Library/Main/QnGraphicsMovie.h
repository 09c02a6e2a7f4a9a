// Movie Graphs: the Graph side of a movie (the open from a Graph load and the frame callback).
#pragma once

#include <cstdint>

struct GRAPH_LOAD_REQUEST;
struct MOVIE_HANDLE_DATA;

// Opens the request's file or memory image as a movie shown by graph; 0, or -1 (logged).
int Graphics_Graph_OpenMovie(const GRAPH_LOAD_REQUEST *request, int graph, const wchar_t *name, const void *memory,
                             int size, int textureFlag, int surfaceMode, int onWorker);
// The movie's frame callback: moves its current frame into the Graph (userValue).
void Graphics_Graph_UpdateMovie(MOVIE_HANDLE_DATA *movie, int64_t userValue);
