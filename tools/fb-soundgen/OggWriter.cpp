/*
 * Streams a loop through libvorbis and libogg into one file. Three header packets go first; then
 * the samples pass in chunks through the analysis buffer, blocks and packets into pages, which
 * writePage puts on disk. Once the input is marked as ended, the remaining blocks drain and the
 * encoder objects are cleared in reverse order of their setup.
 */
#include "OggWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace fbsound {

void WriteOgg(const std::string& path, const Loop& loop, float quality, int serial) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + path);
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, loop.channels, kRate, quality) != 0) {
    std::fclose(out);
    throw std::runtime_error("vorbis encoder refused the settings for " + path);
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_page og;
  ogg_packet op;
  // Turns false at the first short write and stays so: later writes are skipped, but encoding runs
  // on to reach the cleanup below.
  bool ok = true;
  auto writePage = [&] {
    ok = ok && std::fwrite(og.header, 1, og.header_len, out) == static_cast<size_t>(og.header_len);
    ok = ok && std::fwrite(og.body, 1, og.body_len, out) == static_cast<size_t>(og.body_len);
  };
  {
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    // Audio starts on a fresh page, as decoders expect.
    while (ogg_stream_flush(&os, &og) != 0) writePage();
  }
  const int64_t chunk = 4096;
  // With 10000 frames the chunks are 4096, 4096 and 1808; the fourth round finds n negative and
  // signals the end with a zero count.
  for (int64_t at = 0;; at += chunk) {
    int64_t n = std::min(chunk, loop.frames - at);
    if (n <= 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (int c = 0; c < loop.channels; ++c) std::copy_n(loop.data[c].begin() + at, n, buffer[c]);
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
    }
    // A chunk may complete several blocks or none, so everything ready is drained before more
    // samples go in.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op) != 0) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og) != 0) writePage();
      }
    }
    if (n <= 0) break;
  }
  while (ogg_stream_flush(&os, &og) != 0) writePage();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  // fclose stands first so that it runs even when ok is already false, and its own flush can still
  // report an error.
  if (std::fclose(out) != 0 || !ok) throw std::runtime_error("write failed: " + path);
}

}  // namespace fbsound
