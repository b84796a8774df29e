/*
 * Reads a zip archive held in memory without copying it, so the caller's buffer must outlive the
 * archive until Close or the next Open. Open finds the end-of-central-directory record and walks
 * the central directory. It keeps one Member per file entry, indexed by a lower-cased,
 * forward-slash UTF-8 key; folders and unsafe names are left out. Read looks a name up through the
 * same key and checks the local header and bounds. It then copies a stored member or inflates a
 * deflated one, and verifies the size and CRC.
 */
#include "ui/uizip.h"

#include <zlib.h>

#include <algorithm>

#include "base/strconv.h"
#include "base/trace.h"

namespace qel::DuiLib {
namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;

// Little-endian reads, the byte order of every zip field; p needs 2 or 4 readable bytes.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A member name that could leave the archive's own tree when written out or that is empty.
bool IsUnsafeName(const std::wstring& name) {
  // Empty names, names starting with a separator, and names with any colon, such as drive letters,
  // are refused.
  if (name.empty() || name[0] == L'/' || name[0] == L'\\' || name.find(L':') != std::wstring::npos) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = name.size();
    // Only a whole ".." component is refused: "a/../b" is refused, "a..b/c" is not.
    if (name.compare(start, end - start, L"..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// Bit 11 of the general flags marks UTF-8 names; otherwise the bytes are decoded as code page 437.
std::wstring DecodeName(const uint8_t* p, size_t n, bool utf8) {
  std::string raw(reinterpret_cast<const char*>(p), n);
  if (utf8) return Utf8ToWide(raw);
  if (raw.empty()) return {};
  const int len = MultiByteToWideChar(437, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
  std::wstring out(len > 0 ? len : 0, L'\0');
  if (len > 0) MultiByteToWideChar(437, 0, raw.data(), static_cast<int>(raw.size()), out.data(), len);
  return out;
}

}  // namespace

// Only ASCII letters are folded, after conversion to UTF-8. So "Skin\A.PNG" and "skin/a.png" share
// a key, while names differing only in non-ASCII case stay distinct.
std::string CZipArchive::NormaliseName(const std::wstring& name) {
  std::string key = WideToUtf8(name);
  for (char& c : key) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool CZipArchive::Open(const void* data, size_t size, const std::wstring& password) {
  Close();
  // Any non-empty password fails at once.
  if (!password.empty()) {
    TraceLine(L"zip: password-protected archives are not supported\r\n");
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes == nullptr || size < 22) {
    TraceLine(L"zip: archive too small (%u bytes)\r\n", static_cast<unsigned>(size));
    return false;
  }
  // The end record sits in the last 22 + 65535 bytes (its comment is at most 65535 bytes).
  const size_t lowest = size > 22 + 0xFFFF ? size - 22 - 0xFFFF : 0;
  size_t eocd = SIZE_MAX;
  for (size_t pos = size - 22 + 1; pos-- > lowest;) {
    // The search runs backwards and takes the first signature whose declared comment length still
    // fits inside the buffer.
    if (Get32(bytes + pos) == kEndOfDirectory && pos + 22 + Get16(bytes + pos + 20) <= size) {
      eocd = pos;
      break;
    }
  }
  if (eocd == SIZE_MAX) {
    TraceLine(L"zip: no end-of-directory record\r\n");
    return false;
  }
  const uint16_t count = Get16(bytes + eocd + 10);
  const uint32_t dirSize = Get32(bytes + eocd + 12);
  const uint32_t dirOffset = Get32(bytes + eocd + 16);
  // The directory must end at or before the end record. The check is written as a subtraction so
  // offset plus size cannot wrap.
  if (dirOffset > eocd || dirSize > eocd - dirOffset) {
    TraceLine(L"zip: central directory outside the archive\r\n");
    return false;
  }
  std::vector<Member> members;
  std::unordered_map<std::string, size_t> index;
  size_t pos = dirOffset;
  const size_t dirEnd = static_cast<size_t>(dirOffset) + dirSize;
  // count is the record's entry count; a single damaged entry fails the whole Open.
  for (uint16_t i = 0; i < count; ++i) {
    if (dirEnd - pos < 46 || Get32(bytes + pos) != kDirectoryEntry) {
      TraceLine(L"zip: directory entry %u is damaged\r\n", static_cast<unsigned>(i));
      return false;
    }
    const uint8_t* e = bytes + pos;
    const size_t nameLen = Get16(e + 28), extraLen = Get16(e + 30), commentLen = Get16(e + 32);
    // This cannot wrap, because the check above ensured at least 46 bytes remain.
    if (dirEnd - pos - 46 < nameLen + extraLen + commentLen) {
      TraceLine(L"zip: directory entry %u runs past the directory\r\n", static_cast<unsigned>(i));
      return false;
    }
    Member m;
    m.flags = Get16(e + 8);
    m.method = Get16(e + 10);
    m.crc = Get32(e + 16);
    m.packedSize = Get32(e + 20);
    m.size = Get32(e + 24);
    m.localOffset = Get32(e + 42);
    m.name = DecodeName(e + 46, nameLen, (m.flags & 0x0800) != 0);
    pos += 46 + nameLen + extraLen + commentLen;
    // Names ending in a separator are folders and get no member.
    if (!m.name.empty() && (m.name.back() == L'/' || m.name.back() == L'\\')) continue;  // folder
    // A refused name skips only that entry; the Open still succeeds.
    if (IsUnsafeName(m.name)) {
      TraceLine(L"zip: member name refused: %s\r\n", m.name.c_str());
      continue;
    }
    // A duplicate key points to the later member. The earlier one stays in members_ and in Names
    // but cannot be read.
    index[NormaliseName(m.name)] = members.size();
    members.push_back(std::move(m));
  }
  // State is set only after the whole directory has parsed. Close at the top has already emptied
  // it, so a failed Open leaves the archive empty.
  data_ = bytes;
  size_ = size;
  members_ = std::move(members);
  index_ = std::move(index);
  return true;
}

void CZipArchive::Close() {
  data_ = nullptr;
  size_ = 0;
  members_.clear();
  index_.clear();
}

bool CZipArchive::Contains(const std::wstring& name) const {
  return index_.count(NormaliseName(name)) != 0;
}

std::vector<std::wstring> CZipArchive::Names() const {
  std::vector<std::wstring> names;
  for (const Member& m : members_) names.push_back(m.name);
  return names;
}

CZipArchive::Status CZipArchive::Read(const std::wstring& name, std::string& out) const {
  out.clear();
  const auto it = index_.find(NormaliseName(name));
  if (it == index_.end()) return Status::Missing;
  const Member& m = members_[it->second];
  // Bit 0 of the general flags marks an encrypted member.
  if (m.flags & 0x0001) {
    TraceLine(L"zip: %s is encrypted\r\n", m.name.c_str());
    return Status::Unsupported;
  }
  if (m.method != 0 && m.method != 8) {
    TraceLine(L"zip: %s uses method %u\r\n", m.name.c_str(), static_cast<unsigned>(m.method));
    return Status::Unsupported;
  }
  // The declared size is checked before any allocation, so Read never reserves more than
  // kMaxMemberSize.
  if (m.size > kMaxMemberSize) {
    TraceLine(L"zip: %s declares %u bytes, more than allowed\r\n", m.name.c_str(), m.size);
    return Status::TooLarge;
  }
  // The offset is tested first so that the subtraction after it cannot wrap.
  if (m.localOffset > size_ || size_ - m.localOffset < 30 || Get32(data_ + m.localOffset) != kLocalHeader) {
    TraceLine(L"zip: local header of %s is damaged\r\n", m.name.c_str());
    return Status::Corrupt;
  }
  const uint8_t* local = data_ + m.localOffset;
  // Data follows the 30-byte local header plus that header's own name and extra lengths, which can
  // differ from the directory's.
  const size_t dataStart = static_cast<size_t>(m.localOffset) + 30 + Get16(local + 26) + Get16(local + 28);
  if (dataStart > size_ || size_ - dataStart < m.packedSize) {
    TraceLine(L"zip: data of %s runs past the archive\r\n", m.name.c_str());
    return Status::Corrupt;
  }
  const uint8_t* packed = data_ + dataStart;
  std::string bytes;
  if (m.method == 0) {
    if (m.packedSize != m.size) {
      TraceLine(L"zip: stored member %s has two sizes\r\n", m.name.c_str());
      return Status::Corrupt;
    }
    bytes.assign(reinterpret_cast<const char*>(packed), m.size);
  } else {
    bytes.resize(m.size);
    z_stream z{};
    // Negative window bits select raw deflate, since zip members carry no zlib header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      TraceLine(L"zip: inflateInit2 failed\r\n");
      return Status::Corrupt;
    }
    z.next_in = const_cast<Bytef*>(packed);
    z.avail_in = m.packedSize;
    z.next_out = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_out = m.size;
    // A member that inflates to more than it declares stops with a full buffer, not at its end.
    int rc = inflate(&z, Z_FINISH);
    // For a zero-size member there is no output room, so the first call can stop with Z_BUF_ERROR;
    // one more call lets it report the stream end.
    if (rc == Z_BUF_ERROR && z.avail_out == 0 && m.size == 0) rc = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    // Both the stream end and the exact declared byte count are required.
    if (rc != Z_STREAM_END || produced != m.size) {
      TraceLine(L"zip: %s does not inflate to its declared size (rc %d)\r\n", m.name.c_str(), rc);
      return Status::Corrupt;
    }
  }
  // The CRC covers the output bytes, so stored members are checked too.
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                          static_cast<uInt>(bytes.size()));
  if (crc != m.crc) {
    TraceLine(L"zip: CRC of %s does not match\r\n", m.name.c_str());
    return Status::Corrupt;
  }
  // out is filled only on success; every other return leaves it empty.
  out = std::move(bytes);
  return Status::Ok;
}

}  // namespace qel::DuiLib
