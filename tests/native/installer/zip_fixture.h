// Builds small ZIP archives in memory for the installer's tests. Entry data is compressed with
// libarchive's raw writer and its filters (deflate via gzip, bzip2, LZMA, xz, zstd) and laid out
// in a ZIP container written here, so every method the installer must read can be produced.
#pragma once
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkor::testing {

enum class ZipMethod : std::uint16_t { Store = 0, Deflate = 8, Bzip2 = 12, Lzma = 14, Zstd = 93, Xz = 95 };

struct ZipEntry {
  std::string name;
  std::string data;  // the link target for a symbolic link
  ZipMethod method = ZipMethod::Store;
  std::uint32_t mode = 0100644;  // S_IFREG | 0644; 0120777 for a link, 040755 for a folder
  bool bad_crc = false;
};

inline std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The whole output of libarchive's raw writer with one filter.
inline std::string raw_filtered(const std::string& data, int (*add_filter)(struct archive*)) {
  std::vector<char> buf(data.size() * 2 + 65536);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  if (add_filter(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "x");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, la_int64_t(data.size()));
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_write_close(a);
  archive_entry_free(e);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

inline std::string compress_for_zip(const std::string& data, ZipMethod method, std::uint16_t& flags) {
  switch (method) {
    case ZipMethod::Store: return data;
    case ZipMethod::Bzip2: return raw_filtered(data, archive_write_add_filter_bzip2);
    case ZipMethod::Xz: return raw_filtered(data, archive_write_add_filter_xz);
    case ZipMethod::Zstd: return raw_filtered(data, archive_write_add_filter_zstd);
    case ZipMethod::Deflate: {
      // A gzip member: strip its header and its 8-byte trailer to get the raw deflate stream.
      std::string gz = raw_filtered(data, archive_write_add_filter_gzip);
      unsigned char flg = static_cast<unsigned char>(gz[3]);
      std::size_t pos = 10;
      if (flg & 0x04) pos += 2 + (static_cast<unsigned char>(gz[pos]) | (static_cast<unsigned char>(gz[pos + 1]) << 8));
      if (flg & 0x08) pos = gz.find('\0', pos) + 1;
      if (flg & 0x10) pos = gz.find('\0', pos) + 1;
      if (flg & 0x02) pos += 2;
      return gz.substr(pos, gz.size() - pos - 8);
    }
    case ZipMethod::Lzma: {
      // ".lzma" = 5 property bytes, 8 size bytes, data with an end marker. In a ZIP: version
      // (2 bytes), property size (2 bytes), the properties, the data; flag bit 1 = end marker.
      std::string alone = raw_filtered(data, archive_write_add_filter_lzma);
      flags |= 0x0002;
      return std::string("\x09\x14\x05\x00", 4) + alone.substr(0, 5) + alone.substr(13);
    }
  }
  return data;
}

inline void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    std::uint16_t flags = 0;
    std::string packed = compress_for_zip(e.data, e.method, flags);
    std::uint32_t crc = crc32_of(e.data) ^ (e.bad_crc ? 1u : 0u);
    std::uint16_t needed = e.method == ZipMethod::Store || e.method == ZipMethod::Deflate ? 20 : 63;
    std::uint32_t offset = std::uint32_t(out.size());
    put32(out, 0x04034b50);
    put16(out, needed);
    put16(out, flags);
    put16(out, std::uint16_t(e.method));
    put16(out, 0);
    put16(out, 0x21);  // 1980-01-01
    put32(out, crc);
    put32(out, std::uint32_t(packed.size()));
    put32(out, std::uint32_t(e.data.size()));
    put16(out, std::uint16_t(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += packed;

    put32(central, 0x02014b50);
    put16(central, (3u << 8) | 63u);  // made on Unix: the external attributes hold the mode
    put16(central, needed);
    put16(central, flags);
    put16(central, std::uint16_t(e.method));
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, std::uint32_t(packed.size()));
    put32(central, std::uint32_t(e.data.size()));
    put16(central, std::uint16_t(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.mode << 16);
    put32(central, offset);
    central += e.name;
  }
  std::uint32_t cd_offset = std::uint32_t(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, std::uint16_t(entries.size()));
  put16(out, std::uint16_t(entries.size()));
  put32(out, std::uint32_t(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

}  // namespace velkor::testing
