// FFmpeg's libraries, loaded when the first movie is made instead of with
// the program. They bring in most of the shared libraries a program linked
// with them loads at start (every codec, container and protocol they were
// built with, well over a hundred libraries), and only a recording uses
// them: a program that never records never loads them.
//
// The libraries are the ones the headers describe (libavcodec.so.<its major
// version>, and so on), loaded with dlopen; the functions the movie code
// calls are looked up once, by name, into one table. Loading them takes a
// while (tens of libraries, longer on a cold cache): not on the main thread.
//
// When a library or one of the functions is not installed, no table is made
// and that is final: every later call answers the same. Any other failure (no
// descriptor or memory free, a file that can't be read) passes: what was
// loaded is let go, and the next call tries again.
//
// The table is filled once and never changes: any thread may call its
// functions. The libraries stay loaded until the process ends.
#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <string>

// The functions the movie code calls, each with its library:
// X(library, function).
#define ZEL_MOVIE_FUNCTIONS(X)                                                                                         \
	X(avutil, av_strerror)                                                                                             \
	X(avutil, av_log_set_level)                                                                                        \
	X(avutil, av_malloc)                                                                                               \
	X(avutil, av_freep)                                                                                                \
	X(avutil, av_dict_set)                                                                                             \
	X(avutil, av_dict_free)                                                                                            \
	X(avutil, av_frame_alloc)                                                                                          \
	X(avutil, av_frame_free)                                                                                           \
	X(avutil, av_frame_get_buffer)                                                                                     \
	X(avutil, av_frame_make_writable)                                                                                  \
	X(avutil, av_image_fill_black)                                                                                     \
	X(swscale, sws_getContext)                                                                                         \
	X(swscale, sws_freeContext)                                                                                        \
	X(swscale, sws_scale)                                                                                              \
	X(swscale, sws_getCoefficients)                                                                                    \
	X(swscale, sws_setColorspaceDetails)                                                                               \
	X(avcodec, avcodec_find_encoder_by_name)                                                                           \
	X(avcodec, avcodec_alloc_context3)                                                                                 \
	X(avcodec, avcodec_free_context)                                                                                   \
	X(avcodec, avcodec_open2)                                                                                          \
	X(avcodec, avcodec_parameters_from_context)                                                                        \
	X(avcodec, avcodec_send_frame)                                                                                     \
	X(avcodec, avcodec_receive_packet)                                                                                 \
	X(avcodec, av_packet_alloc)                                                                                        \
	X(avcodec, av_packet_free)                                                                                         \
	X(avcodec, av_packet_rescale_ts)                                                                                   \
	X(avformat, avformat_alloc_output_context2)                                                                        \
	X(avformat, avformat_free_context)                                                                                 \
	X(avformat, avformat_new_stream)                                                                                   \
	X(avformat, avformat_write_header)                                                                                 \
	X(avformat, av_interleaved_write_frame)                                                                            \
	X(avformat, av_write_trailer)                                                                                      \
	X(avformat, avio_alloc_context)                                                                                    \
	X(avformat, avio_context_free)                                                                                     \
	X(avformat, avio_flush)

struct ZelMovieLibraries
{
#define ZEL_MOVIE_FUNCTION_POINTER(library, function) decltype(&::function) function = nullptr;
	ZEL_MOVIE_FUNCTIONS(ZEL_MOVIE_FUNCTION_POINTER)
#undef ZEL_MOVIE_FUNCTION_POINTER
};

// The table, the libraries loaded at the first call (a call meanwhile waits
// for that load); NULL when they can't be, with the reason in `error`. Any
// thread; the table lives as long as the process.
const ZelMovieLibraries *ZelMovieLibraries_get(std::string &error);
