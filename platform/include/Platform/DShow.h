#pragma once
// DirectShow playback of media files: a filter graph made with CoCreateInstance(CLSID_FilterGraph)
// that renders one local file through a GStreamer playbin. Video goes to a sink that shows
// nothing; audio to the sink that SetDirectShowAudioSink names (the desktop's default output
// unless a test chose another).
//
// File names are wide text (UTF-32 here, see CodePages.h) of any length, turned into UTF-8
// bytes and resolved as the layer's file calls resolve paths (Paths.h). Every object may be
// used from any thread; WaitForCompletion blocks in the layer's waits, so SuspendThread and
// TerminateThread reach a thread blocked in it.

#include "Platform/Com.h"
#include "Platform/Errors.h"
#include "Platform/Types.h"
#include "Platform/Unknown.h"

#include <string>

using REFTIME = double;  // seconds
#define OATRUE (-1)
#define OAFALSE 0

#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03


extern const CLSID CLSID_FilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IMediaEvent;
extern const IID IID_IMediaPosition;
extern const IID IID_IBasicAudio;
extern const IID IID_IVideoWindow;

// The graph. Every interface below is one object: QueryInterface moves between them.
struct IGraphBuilder : IUnknown {
  // Builds the graph for the local file and prerolls it (paused at the start), waiting a
  // bounded time, so a file that cannot be played fails here: HRESULT_FROM_WIN32
  // (ERROR_FILE_NOT_FOUND) for a missing file, VFW_E_UNKNOWN_FILE_TYPE when its type is not
  // recognised, VFW_E_UNSUPPORTED_STREAM when no decoder takes it or it holds neither audio nor
  // video, VFW_E_INVALID_FILE_FORMAT for broken data, VFW_E_CANNOT_RENDER for anything else
  // (also a preroll that does not finish in time); VFW_E_CANNOT_LOAD_SOURCE_FILTER for a URL,
  // which is never opened. VFW_E_WRONG_STATE when the graph already has a file. playList is ignored.
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
};

struct IMediaControl : IUnknown {
  // Starts or continues playing from the current position; S_OK.
  virtual HRESULT Run() = 0;
  // Stops playing and keeps the position (the next Run continues from it).
  virtual HRESULT Stop() = 0;
};

struct IMediaEvent : IUnknown {
  // Waits up to msTimeout ms (INFINITE: no bound) for the next end of stream or error:
  // S_OK with EC_COMPLETE once for each time the stream reached its end, or EC_ERRORABORT
  // once playback failed; E_ABORT with 0 when the time passed. The wait goes on across Stop,
  // Run and position changes; an end of stream not yet taken when the position is changed is
  // dropped, since playback did not end there.
  virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* eventCode) = 0;
};

struct IMediaPosition : IUnknown {
  // The length of the file in seconds.
  virtual HRESULT get_Duration(REFTIME* length) = 0;
  // Moves to the position (clamped to 0 .. duration), dropping what was queued for playing;
  // returns once the graph is ready at the new position.
  virtual HRESULT put_CurrentPosition(REFTIME time) = 0;
  // The position being played, in seconds.
  virtual HRESULT get_CurrentPosition(REFTIME* time) = 0;
};

struct IBasicAudio : IUnknown {
  // Volume in hundredths of a decibel, -10000 (silence) .. 0 (full); E_INVALIDARG outside.
  virtual HRESULT put_Volume(LONG volume) = 0;
  // The volume last put (0 at first).
  virtual HRESULT get_Volume(LONG* volume) = 0;
};

// Present on every graph; no window is ever shown, whatever AutoShow says.
struct IVideoWindow : IUnknown {
  // Stores OATRUE or OAFALSE; E_INVALIDARG for anything else.
  virtual HRESULT put_AutoShow(LONG autoShow) = 0;
};

namespace platform {

// The GStreamer bin description that graphs made from now on play their audio into, such as
// "fakesink sync=true", or "audioconvert ! wavenc ! filesink location=out.wav"; empty brings
// back the default output ("autoaudiosink").
void SetDirectShowAudioSink(const std::string& description);

}  // namespace platform
