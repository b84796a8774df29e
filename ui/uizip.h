#pragma once
// Read-only view of a zip archive held in memory (the skin). Members are stored or deflated;
// every offset and size is checked against the buffer, a member's CRC is verified, names with
// ".." components or absolute paths are refused, and no member may inflate beyond a fixed limit.
#include <windows.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel::DuiLib {

class CZipArchive {
 public:
  // Largest member this archive will inflate (images and layouts are far smaller).
  static constexpr uint32_t kMaxMemberSize = 64u * 1024u * 1024u;

  enum class Status { Ok, Missing, Corrupt, TooLarge, Unsupported };

  // The bytes must outlive the archive. Only an empty password is supported. False (and traced)
  // when the buffer holds no readable central directory.
  bool Open(const void* data, size_t size, const std::wstring& password = L"");
  void Close();
  bool IsOpen() const { return data_ != nullptr; }

  // Names are matched with "/" and "\" alike and without regard to ASCII letter case.
  bool Contains(const std::wstring& name) const;
  Status Read(const std::wstring& name, std::string& out) const;
  std::vector<std::wstring> Names() const;

  static std::string NormaliseName(const std::wstring& name);

 private:
  struct Member {
    std::wstring name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t packedSize = 0;
    uint32_t size = 0;
    uint32_t localOffset = 0;
  };
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::vector<Member> members_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace qel::DuiLib
