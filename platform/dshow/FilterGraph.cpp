/*
 * Implements the DirectShow filter graph as one COM object wrapped around a GStreamer playbin.
 * RenderFile builds the pipeline and prerolls it paused; after that Run, Stop, seeking and volume
 * act on that same pipeline. GStreamer's threads report ends of stream and errors through a bus
 * handler, which records them under m_lock and then raises an event, and WaitForCompletion takes
 * them from there on the caller's thread. The audio sink comes from a process-wide setting that is
 * read during RenderFile, so it must be set before that call. MakeFilterGraph, registered during
 * static initialisation, is how CoCreateInstance reaches the class.
 */
#include "Platform/DShow.h"

#include "Platform/CodePages.h"
#include "Platform/Paths.h"
#include "Platform/Synchronization.h"
#include "Platform/Time.h"

#include <gst/gst.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// The ids live beside the class registration: a caller that names CLSID_FilterGraph links this
// file, and with it the registration.
const CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IMediaPosition = {0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IBasicAudio = {0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IVideoWindow = {0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

namespace {

const IID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// How long RenderFile waits for the file to preroll, and a seek to settle.
constexpr GstClockTime kPrerollBound = 10 * GST_SECOND;
constexpr GstClockTime kSeekBound = 5 * GST_SECOND;

std::mutex g_sinkLock;
std::string g_audioSink;

// Returns a copy made under the lock, so a later change of the setting cannot touch the string
// RenderFile is parsing.
std::string AudioSinkDescription() {
  std::lock_guard guard(g_sinkLock);
  return g_audioSink.empty() ? std::string("autoaudiosink") : g_audioSink;
}

// The static runs gst_init_check once, even with several threads arriving together, and remembers
// the answer: a failed start is not tried again.
bool StartGStreamer() {
  static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
  return ready;
}

std::string Utf8(LPCWSTR wide) {
  // A length of -1 makes the conversion include the terminator, so n counts it: "abc" gives 4, and
  // the final resize to n - 1 leaves 3.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(n - 1));
  return text;
}

// "scheme:" of two or more letters: a drive letter is one.
bool IsUrl(const std::string& name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!g_ascii_isalpha(name[0])) return false;
  // A character that no scheme may hold makes it a file name again: the space in "My song:
  // live.mp3" does so, while "Song:live.mp3" counts as a URL.
  for (std::size_t i = 1; i < colon; ++i)
    if (!g_ascii_isalnum(name[i]) && name[i] != '+' && name[i] != '-' && name[i] != '.') return false;
  return true;
}

// Codes are numbered separately within each GStreamer domain, so the domain has to match before a
// code means anything. Pairs not listed end as VFW_E_CANNOT_RENDER.
HRESULT FromGstError(GQuark domain, int code) {
  if (domain == GST_STREAM_ERROR) {
    if (code == GST_STREAM_ERROR_TYPE_NOT_FOUND) return VFW_E_UNKNOWN_FILE_TYPE;
    if (code == GST_STREAM_ERROR_CODEC_NOT_FOUND || code == GST_STREAM_ERROR_WRONG_TYPE)
      return VFW_E_UNSUPPORTED_STREAM;
    if (code == GST_STREAM_ERROR_DECODE || code == GST_STREAM_ERROR_DEMUX || code == GST_STREAM_ERROR_FORMAT)
      return VFW_E_INVALID_FILE_FORMAT;
  }
  if (domain == GST_CORE_ERROR && code == GST_CORE_ERROR_MISSING_PLUGIN) return VFW_E_UNSUPPORTED_STREAM;
  if (domain == GST_RESOURCE_ERROR && code == GST_RESOURCE_ERROR_NOT_FOUND)
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return VFW_E_CANNOT_RENDER;
}

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEvent,
                          public IMediaPosition,
                          public IBasicAudio,
                          public IVideoWindow {
 public:
  // Auto-reset and initially unset. Several signals can merge into one wake-up, so the event only
  // says "look again"; the counts under m_lock hold the real state.
  FilterGraph() { m_hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

  ~FilterGraph() {
    if (m_pPlaybin) {
      // Going to NULL stops the streaming threads. The bus handler holds a bare pointer to this
      // object, so both must be finished before the members are destroyed.
      gst_element_set_state(m_pPlaybin, GST_STATE_NULL);
      GstBus* bus = gst_element_get_bus(m_pPlaybin);
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
      gst_object_unref(m_pPlaybin);
    }
    CloseHandle(m_hEvent);
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // Each of the six bases carries its own IUnknown. COM identity needs one fixed pointer for it,
    // so it always goes through IGraphBuilder.
    if (IsEqualGUID(iid, kIUnknown) || IsEqualGUID(iid, IID_IGraphBuilder))
      *object = static_cast<IGraphBuilder*>(this);
    else if (IsEqualGUID(iid, IID_IMediaControl))
      *object = static_cast<IMediaControl*>(this);
    else if (IsEqualGUID(iid, IID_IMediaEvent))
      *object = static_cast<IMediaEvent*>(this);
    else if (IsEqualGUID(iid, IID_IMediaPosition))
      *object = static_cast<IMediaPosition*>(this);
    else if (IsEqualGUID(iid, IID_IBasicAudio))
      *object = static_cast<IBasicAudio*>(this);
    else if (IsEqualGUID(iid, IID_IVideoWindow))
      *object = static_cast<IVideoWindow*>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is kept in a local because no member may be read after the delete.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // Works through three stages: check the name, build the pipeline, then wait for preroll and turn
  // its outcome into an HRESULT. m_pPlaybin stays set only on success, so a graph that failed can
  // render another file while one that succeeded refuses a second.
  HRESULT RenderFile(LPCWSTR file, LPCWSTR) override {
    if (!file) return E_POINTER;
    if (m_pPlaybin) return VFW_E_WRONG_STATE;
    const std::string name = Utf8(file);
    if (IsUrl(name)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    const std::string host = platform::HostPath(name);
    std::error_code ec;
    // The error_code overload reports trouble without throwing. A directory is refused like a
    // missing file.
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!StartGStreamer()) return VFW_E_CANNOT_RENDER;

    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return VFW_E_CANNOT_RENDER;
    GError* error = nullptr;
    // TRUE gives the bin ghost pads for its unlinked ends, which lets a description of several
    // elements serve as a single sink.
    GstElement* audio = gst_parse_bin_from_description(AudioSinkDescription().c_str(), TRUE, &error);
    if (!audio) {
      g_clear_error(&error);
      gst_object_unref(playbin);
      return VFW_E_CANNOT_RENDER;
    }
    // Decoded video goes to a fakesink, which discards it, so a file with pictures plays its sound
    // and opens no window.
    GstElement* video = gst_element_factory_make("fakesink", nullptr);
    gchar* uri = gst_filename_to_uri(host.c_str(), nullptr);
    g_object_set(playbin, "uri", uri, "audio-sink", audio, "video-sink", video, "volume", 1.0, nullptr);
    g_free(uri);
    GstBus* bus = gst_element_get_bus(playbin);
    // Installed before the first state change, so that errors raised during preroll are recorded.
    gst_bus_set_sync_handler(bus, &FilterGraph::OnMessage, this, nullptr);
    gst_object_unref(bus);
    m_pPlaybin = playbin;

    gst_element_set_state(playbin, GST_STATE_PAUSED);
    // The change to PAUSED usually finishes on other threads; this waits until the sinks hold
    // their first data or the bound runs out.
    const GstStateChangeReturn got = gst_element_get_state(playbin, nullptr, nullptr, kPrerollBound);
    // The bin fails its state change before the error that made it fail reaches the bus.
    if (got == GST_STATE_CHANGE_FAILURE) {
      // Allows up to two seconds for the error to arrive, rereading the flag at least about every
      // 100 ms. Without the wait the specific cause would be lost to VFW_E_CANNOT_RENDER.
      const ULONGLONG start = GetTickCount64();
      while (!Failed() && GetTickCount64() - start < 2000) WaitForSingleObject(m_hEvent, 100);
    }
    HRESULT hr = S_OK;
    {
      std::lock_guard guard(m_lock);
      // A recorded error wins even over a successful state change. The flags are then reset so
      // that preroll events do not show up later in WaitForCompletion.
      if (m_failed) hr = m_firstError;
      m_failed = false;
      m_completions = 0;
    }
    // Still ASYNC after the bound counts as a failure, as does a failed change that never
    // delivered an error.
    if (SUCCEEDED(hr) && got != GST_STATE_CHANGE_SUCCESS && got != GST_STATE_CHANGE_NO_PREROLL) hr = VFW_E_CANNOT_RENDER;
    gint audioStreams = 0, videoStreams = 0;
    if (SUCCEEDED(hr)) {
      g_object_get(playbin, "n-audio", &audioStreams, "n-video", &videoStreams, nullptr);
      if (audioStreams + videoStreams == 0) hr = VFW_E_UNSUPPORTED_STREAM;  // text read as subtitles, say
    }
    if (FAILED(hr)) {
      gst_element_set_state(playbin, GST_STATE_NULL);
      GstBus* b = gst_element_get_bus(playbin);
      gst_bus_set_sync_handler(b, nullptr, nullptr, nullptr);
      gst_object_unref(b);
      gst_object_unref(playbin);
      m_pPlaybin = nullptr;
      // Reset again now that the pipeline is down, since its threads could still report between
      // the first reset and the change to NULL.
      std::lock_guard guard(m_lock);
      m_failed = false;
      m_completions = 0;
      return hr;
    }
    gint64 duration = 0;
    if (gst_element_query_duration(playbin, GST_FORMAT_TIME, &duration) && duration > 0) m_duration = duration;
    return S_OK;
  }

  HRESULT Run() override {
    if (!m_pPlaybin) return VFW_E_WRONG_STATE;
    if (m_stalePreroll) {
      // What waits in the sinks went through the old volume: make it again with the new one.
      REFTIME now = 0;
      // A flushing seek to the present position discards the waiting data and decodes it afresh.
      // put_CurrentPosition also clears m_stalePreroll, so the next Run does not repeat this.
      get_CurrentPosition(&now);
      put_CurrentPosition(now);
    }
    if (gst_element_set_state(m_pPlaybin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    m_running = true;
    return S_OK;
  }

  // Pauses instead of tearing the pipeline down, so the position survives and Run continues from
  // it.
  HRESULT Stop() override {
    if (!m_pPlaybin) return VFW_E_WRONG_STATE;
    if (gst_element_set_state(m_pPlaybin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    m_running = false;
    return S_OK;
  }

  // Hands out one recorded result per call, a failure ahead of any completions. The records are
  // checked before waiting, so an end that came before the call is found at once. A failure is
  // reported at most once per graph.
  HRESULT WaitForCompletion(LONG msTimeout, LONG* eventCode) override {
    if (!eventCode) return E_POINTER;
    *eventCode = 0;
    // -1 turns into 0xFFFFFFFF, which is INFINITE. A timeout of 0 checks the records once and
    // returns E_ABORT if there are none.
    const DWORD bound = static_cast<DWORD>(msTimeout);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      {
        std::lock_guard guard(m_lock);
        if (m_failed && !m_failureReported) {
          m_failureReported = true;
          *eventCode = EC_ERRORABORT;
          return S_OK;
        }
        if (m_completions > 0) {
          --m_completions;
          *eventCode = EC_COMPLETE;
          return S_OK;
        }
      }
      DWORD left = INFINITE;
      if (bound != INFINITE) {
        // A wake-up may find nothing to take, for instance when a seek has dropped the completion
        // but left the event set. Only the rest of the time is then waited: woken after 120 of 300
        // ms, it waits 180 more.
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= bound) return E_ABORT;
        left = static_cast<DWORD>(bound - spent);
      }
      if (WaitForSingleObject(m_hEvent, left) == WAIT_TIMEOUT) return E_ABORT;
    }
  }

  HRESULT get_Duration(REFTIME* length) override {
    if (!length) return E_POINTER;
    if (!m_pPlaybin) return VFW_E_WRONG_STATE;
    gint64 duration = 0;
    // Asked afresh on each call; if the pipeline has no answer, the last known length is returned,
    // or 0 if there never was one.
    if (gst_element_query_duration(m_pPlaybin, GST_FORMAT_TIME, &duration) && duration > 0) m_duration = duration;
    *length = static_cast<double>(m_duration) / GST_SECOND;
    return S_OK;
  }

  HRESULT put_CurrentPosition(REFTIME time) override {
    if (!m_pPlaybin) return VFW_E_WRONG_STATE;
    // NaN, infinities and negative times become 0, and times past a known end are clamped to it:
    // 4.0 in a file of 1.5 seconds seeks to 1500000000 ns.
    double seconds = std::isfinite(time) && time > 0 ? time : 0.0;
    if (m_duration > 0 && seconds * GST_SECOND > m_duration) seconds = static_cast<double>(m_duration) / GST_SECOND;
    const auto target = static_cast<gint64>(seconds * GST_SECOND);
    // FLUSH drops the data already queued so the jump takes effect at once; ACCURATE asks for the
    // exact time instead of a nearby keyframe.
    if (!gst_element_seek_simple(m_pPlaybin, GST_FORMAT_TIME,
                                 static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target))
      return E_FAIL;
    {
      // Ends counted so far belong to the old position. The lock is let go before the wait below,
      // because the bus handler needs it on GStreamer's threads.
      std::lock_guard guard(m_lock);
      m_completions = 0;
      m_position = target;
    }
    m_stalePreroll = false;
    gst_element_get_state(m_pPlaybin, nullptr, nullptr, kSeekBound);
    return S_OK;
  }

  HRESULT get_CurrentPosition(REFTIME* time) override {
    if (!time) return E_POINTER;
    if (!m_pPlaybin) return VFW_E_WRONG_STATE;
    gint64 position = 0;
    std::lock_guard guard(m_lock);
    // If the query fails, m_position still holds the last answer or the latest seek target.
    if (gst_element_query_position(m_pPlaybin, GST_FORMAT_TIME, &position) && position >= 0) m_position = position;
    *time = static_cast<double>(m_position) / GST_SECOND;
    return S_OK;
  }

  HRESULT put_Volume(LONG volume) override {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    m_volume = volume;
    if (m_pPlaybin) {
      // Volume is in hundredths of a decibel, so the gain is 10^(volume / 2000): -2000 gives 0.1.
      // The lowest value is mapped to a true 0, as the formula would still leave 0.00001.
      const double gain = volume <= -10000 ? 0.0 : std::pow(10.0, volume / 2000.0);
      g_object_set(m_pPlaybin, "volume", gain, nullptr);
      if (!m_running) m_stalePreroll = true;
    }
    return S_OK;
  }
  HRESULT get_Volume(LONG* volume) override {
    if (!volume) return E_POINTER;
    *volume = m_volume;
    return S_OK;
  }

  HRESULT put_AutoShow(LONG autoShow) override {
    if (autoShow != OATRUE && autoShow != OAFALSE) return E_INVALIDARG;
    m_autoShow = autoShow;
    return S_OK;
  }

 private:
  bool Failed() {
    std::lock_guard guard(m_lock);
    return m_failed;
  }

  // Runs on whichever thread posted the message. GST_BUS_DROP keeps messages off the bus queue,
  // which nothing here reads.
  static GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer self) {
    static_cast<FilterGraph*>(self)->Take(message);
    return GST_BUS_DROP;
  }

  void Take(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      std::lock_guard guard(m_lock);
      ++m_completions;
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      std::lock_guard guard(m_lock);
      // Only the first error is kept, as later ones are often just its consequences.
      if (!m_failed) {
        m_failed = true;
        m_firstError = error ? FromGstError(error->domain, error->code) : VFW_E_CANNOT_RENDER;
      }
      g_clear_error(&error);
    } else {
      return;
    }
    // Raised after the record is written and the lock released, so a woken waiter finds the
    // record.
    SetEvent(m_hEvent);
  }

  std::atomic<ULONG> m_refs{1};
  GstElement* m_pPlaybin = nullptr;  // set once by RenderFile
  HANDLE m_hEvent = nullptr;         // raised on every end of stream and error
  std::mutex m_lock;                 // guards the counts below, filled from GStreamer's threads
  int m_completions = 0;             // ends of stream not yet taken by WaitForCompletion
  bool m_failed = false;
  bool m_failureReported = false;
  // Meaningful only while m_failed is set.
  HRESULT m_firstError = S_OK;
  gint64 m_position = 0;  // the last position known, for queries the pipeline cannot answer
  std::atomic<gint64> m_duration{0};
  std::atomic<LONG> m_volume{0};
  std::atomic<bool> m_running{false};
  // The volume changed while paused, after the sinks had taken their first data.
  std::atomic<bool> m_stalePreroll{false};
  LONG m_autoShow = OATRUE;
};

// The new graph starts with one reference and QueryInterface adds the caller's. Releasing the
// first leaves the caller as sole owner, or deletes the graph if the interface was refused.
HRESULT MakeFilterGraph(REFIID iid, void** out) {
  auto* graph = new FilterGraph;
  const HRESULT hr = graph->QueryInterface(iid, out);
  graph->Release();
  return hr;
}

const bool g_registered = platform::RegisterComClass(CLSID_FilterGraph, &MakeFilterGraph);

}  // namespace

namespace platform {

// Affects files rendered from now on; a pipeline already built keeps its sink.
void SetDirectShowAudioSink(const std::string& description) {
  std::lock_guard guard(g_sinkLock);
  g_audioSink = description;
}

}  // namespace platform
