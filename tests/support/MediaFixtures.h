#pragma once
// Media files for tests, made with GStreamer's encoders, and the capture of what a graph plays:
// a sink description that writes 44100 Hz stereo 16-bit samples to a raw file at playback
// speed, and a reader with simple measures of what it holds.

#include <gst/gst.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fbtest {

// Runs a gst-launch style pipeline to its end; false (with the reason in *why) on an error.
inline bool RunPipeline(const std::string& description, std::string* why = nullptr) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    if (why) *why = error ? error->message : "no pipeline";
    g_clear_error(&error);
    return false;
  }
  g_clear_error(&error);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (!ok && why) {
    *why = "no end of stream";
    if (message) {
      gst_message_parse_error(message, &error, nullptr);
      if (error) *why = error->message;
      g_clear_error(&error);
    }
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

// Encoders by file extension.
inline std::string EncoderFor(const std::string& extension) {
  if (extension == ".mp3") return "lamemp3enc bitrate=192 ! xingmux ! id3v2mux";
  if (extension == ".flac") return "flacenc";
  if (extension == ".ogg") return "vorbisenc ! oggmux";
  return "wavenc";
}

// Writes a stereo 44100 Hz tone of the given frequency, amplitude (0..1) and length, encoded
// after the file's extension (.wav, .mp3, .flac, .ogg).
inline bool MakeTone(const std::filesystem::path& file, double hz, double seconds, double amplitude = 0.5,
                     std::string* why = nullptr) {
  const int buffers = static_cast<int>(std::lround(seconds * 100));
  return RunPipeline("audiotestsrc wave=sine freq=" + std::to_string(hz) + " volume=" + std::to_string(amplitude) +
                         " samplesperbuffer=441 num-buffers=" + std::to_string(buffers) +
                         " ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! " +
                         EncoderFor(file.extension().string()) + " ! filesink location=\"" + file.string() + "\"",
                     why);
}

// A raw file that a graph's audio sink appends what it plays to, in real time, as 44100 Hz
// stereo S16LE. It writes through a descriptor of its own (fdsink), since a file sink empties
// its file on every flushing seek.
class CaptureFile {
 public:
  explicit CaptureFile(std::filesystem::path raw) : m_path(std::move(raw)) {
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  ~CaptureFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  // Seconds written so far.
  double Seconds() const {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(m_path, ec);
    return ec ? 0.0 : static_cast<double>(bytes) / 176400.0;
  }
  std::string Sink() const {
    return "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! fdsink sync=true fd=" +
           std::to_string(m_fd);
  }

 private:
  std::filesystem::path m_path;
  int m_fd = -1;
};

// Interleaved stereo samples of a capture file.
struct Capture {
  std::vector<std::int16_t> samples;

  static Capture Read(const std::filesystem::path& raw) {
    Capture c;
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    c.samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < c.samples.size(); ++i)
      c.samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return c;
  }

  std::size_t Frames() const { return samples.size() / 2; }
  double Seconds() const { return Frames() / 44100.0; }

  // Root mean square of the left channel over frames [from, from + count), full scale 1.
  double Rms(std::size_t from, std::size_t count) const {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t f = from; f < from + count && f < Frames(); ++f, ++n) {
      const double v = samples[2 * f] / 32768.0;
      sum += v * v;
    }
    return n ? std::sqrt(sum / n) : 0.0;
  }
  double Rms() const { return Rms(0, Frames()); }

  // The left channel's frequency over frames [from, from + count), from its rising zero
  // crossings; 0 for silence.
  double Hz(std::size_t from, std::size_t count) const {
    int crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t f = from + 1; f < from + count && f < Frames(); ++f)
      if (samples[2 * (f - 1)] < 0 && samples[2 * f] >= 0) {
        if (crossings == 0) first = f;
        last = f;
        ++crossings;
      }
    return crossings < 2 ? 0.0 : (crossings - 1) * 44100.0 / static_cast<double>(last - first);
  }
};

}  // namespace fbtest
