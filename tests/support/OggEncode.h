/*
 * Runs libvorbisenc's analysis chain from samples to blocks to packets to Ogg pages, writing each
 * page as soon as it is complete. The three header packets go out first, then the samples in
 * chunks, then an end mark that makes the encoder drain. The loop stops on the page flagged as the
 * stream's last, not when the samples run out.
 */
#pragma once
// Ogg Vorbis fixtures: interleaved 16-bit samples encoded with libvorbisenc (link vorbisenc,
// vorbis and ogg). The stream keeps the exact sample count.

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fbtest {

// Writes the samples (channels interleaved) as an Ogg Vorbis file at VBR quality 0.5; false
// when the encoder refuses the format.
inline bool WriteOgg(const std::filesystem::path& path, const std::vector<int16_t>& samples, int channels,
                     int rate = 44100) {
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, channels, rate, 0.5f) != 0) {
    vorbis_info_clear(&info);
    return false;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 7);

  std::ofstream out(path, std::ios::binary);
  ogg_page page;
  // A page only points into the stream's own buffers, so it is written before the next call on the
  // stream.
  auto writePage = [&] {
    out.write(reinterpret_cast<const char*>(page.header), page.header_len);
    out.write(reinterpret_cast<const char*>(page.body), page.body_len);
  };
  ogg_packet header, commentPacket, codebooks;
  // Decoders need these three in this order. The flush below ends their last page early, so audio
  // starts on a fresh one, as Vorbis in Ogg requires.
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &commentPacket);
  ogg_stream_packetin(&stream, &codebooks);
  while (ogg_stream_flush(&stream, &page) != 0) writePage();

  // Samples that do not fill a last frame are dropped: 5 stereo samples make 2 frames.
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  size_t done = 0;
  bool eos = false;
  while (!eos) {
    // 2500 frames go in as 1024, 1024 and 452; the next pass gets 0, which tells the encoder the
    // input has ended. Empty input does so on the first pass.
    const size_t n = std::min<size_t>(1024, frames - done);
    if (n == 0) {
      vorbis_analysis_wrote(&dsp, 0);
    } else {
      float** in = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i) {
        // The encoder wants one float array a channel: -32768 becomes -1.0 and 16384 becomes 0.5.
        for (int c = 0; c < channels; ++c) in[c][i] = samples[(done + i) * channels + c] / 32768.0f;
      }
      vorbis_analysis_wrote(&dsp, static_cast<int>(n));
      done += n;
    }
    // One chunk may yield no block or several, so each level is drained before more samples go in.
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) {
          writePage();
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&stream);
  // The block and the analysis state refer to info, so info is cleared last.
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return static_cast<bool>(out);
}

}  // namespace fbtest
