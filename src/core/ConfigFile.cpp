/*
 * Keeps an INI file in memory as a preamble plus an ordered list of sections of lines, so a
 * rewrite reproduces comments, blank lines and other text. Section and key names are trimmed and
 * matched without regard to ASCII case, and the first match wins when a name repeats. Each write
 * changes a copy of the parsed file and writes the whole text through a temporary file renamed
 * into place. The copy is kept only when that succeeds; otherwise ConfigWriteError is thrown.
 * Between BeginUpdate and EndUpdate, writes change the memory image and mark it dirty, and the
 * outermost EndUpdate writes once.
 */
#include "core/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/TrimBlanks.h"

namespace velloran {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  // Equal length is checked first, then the bytes are compared without case, so names of different
  // lengths never match.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Line breaks inside a name or value would split the line on the next read and could inject
// keys; they are written as blanks.
std::string OneLine(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return out;
}

// Section and key names as stored and looked up: no line breaks, no surrounding blanks.
std::string NormalName(const std::string& s) {
  return TrimBlanks(OneLine(s));
}

// At most kMaxValueLength characters of a value are seen; a cut never splits a UTF-8 sequence.
std::string Visible(const std::string& value) {
  if (value.size() <= ConfigFile::kMaxValueLength) {
    return value;
  }
  size_t n = ConfigFile::kMaxValueLength;
  // If the byte at the cut is a UTF-8 continuation byte (10xxxxxx), the cut moves back to that
  // sequence's lead byte, dropping the whole sequence.
  while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) {
    --n;
  }
  return value.substr(0, n);
}

std::string DirectoryOf(const std::string& path) {
  // Examples: "settings.ini" gives ".", "/settings.ini" gives "/", and "a/b.ini" gives "a".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

}  // namespace

// One line of the file. Entries keep their parsed key and value; every other line (comments,
// blank lines, text without '=') is kept as it stands so that a rewrite preserves it.
struct Line {
  bool entry = false;
  std::string key;
  std::string value;  // as seen by readers (surrounding blanks removed)
  std::string raw;    // the text written to the file
};

struct Section {
  std::string name;
  std::vector<Line> lines;
};

struct ConfigFile::Impl {
  std::vector<std::string> preamble;  // lines before the first section
  std::vector<Section> sections;

  const Section* Find(const std::string& query) const {
    const std::string name = NormalName(query);
    for (const Section& s : sections) {
      if (SameName(s.name, name)) {
        return &s;
      }
    }
    return nullptr;
  }
  Section* Find(const std::string& name) {
    // Reuses the const lookup; the section found belongs to this non-const object, so casting the
    // constness away is allowed.
    return const_cast<Section*>(static_cast<const Impl*>(this)->Find(name));
  }
  static const Line* FindKey(const Section& s, const std::string& query) {
    const std::string key = NormalName(query);
    for (const Line& l : s.lines) {
      if (l.entry && SameName(l.key, key)) {
        return &l;
      }
    }
    return nullptr;
  }
  const Line* FindValue(const std::string& section, const std::string& key) const {
    const Section* s = Find(section);
    return s != nullptr ? FindKey(*s, key) : nullptr;
  }

  void Parse(std::istream& in) {
    std::string text;
    Section* current = nullptr;
    while (std::getline(in, text)) {
      // A CRLF line loses its carriage return, so it parses like an LF line and is written back
      // with LF only.
      if (!text.empty() && text.back() == '\r') {
        text.pop_back();
      }
      const std::string trimmed = TrimBlanks(text);
      if (!trimmed.empty() && trimmed.front() == '[') {
        // A header without ']' takes the rest of the line as its name. Text after ']' is not kept,
        // since Serialise rebuilds the header from the name.
        size_t close = trimmed.find(']');
        if (close == std::string::npos) {
          close = trimmed.size();
        }
        // A repeated section name starts another Section. Find returns the first one, so later
        // duplicates are written back but never read.
        sections.push_back(Section{NormalName(trimmed.substr(1, close - 1)), {}});
        current = &sections.back();
        continue;
      }
      // Lines before any header go to the preamble, entries included, and are never read as
      // values.
      if (current == nullptr) {
        preamble.push_back(text);
        continue;
      }
      Line line;
      line.raw = text;
      const size_t eq = text.find('=');
      // An entry needs an '=' and must not start with ';'. The key is what precedes the first '=',
      // so "a=b=c" reads key a with value b=c.
      if (eq != std::string::npos && trimmed.front() != ';') {
        line.entry = true;
        line.key = NormalName(text.substr(0, eq));
        line.value = TrimBlanks(text.substr(eq + 1));
      }
      current->lines.push_back(std::move(line));
    }
  }

  // Every line, the last included, ends with '\n'.
  std::string Serialise() const {
    std::string out;
    for (const std::string& l : preamble) {
      out += l;
      out += '\n';
    }
    for (const Section& s : sections) {
      out += '[';
      out += s.name;
      out += "]\n";
      for (const Line& l : s.lines) {
        out += l.raw;
        out += '\n';
      }
    }
    return out;
  }
};

ConfigFile::ConfigFile(std::string fileName)
    : fileName_(std::move(fileName)), impl_(std::make_unique<Impl>()) {
  std::ifstream in(fileName_, std::ios::binary);
  // A missing or unreadable file leaves an empty image, and the first write creates the file.
  if (in) {
    impl_->Parse(in);
  }
}

ConfigFile::~ConfigFile() = default;

bool ConfigFile::SectionExists(const std::string& section) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->Find(section) != nullptr;
}

bool ConfigFile::ValueExists(const std::string& section, const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->FindValue(section, key) != nullptr;
}

std::vector<std::string> ConfigFile::ReadSections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const Section& s : impl_->sections) {
    // A name is listed only where Find returns this very section, so a repeated name appears once.
    if (impl_->Find(s.name) == &s) {
      names.push_back(s.name);
    }
  }
  return names;
}

std::vector<std::string> ConfigFile::ReadSectionKeys(const std::string& section) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  const Section* s = impl_->Find(section);
  if (s != nullptr) {
    for (const Line& l : s->lines) {
      // Same rule for keys: only the first entry of each name is listed.
      if (l.entry && Impl::FindKey(*s, l.key) == &l) {
        keys.push_back(l.key);
      }
    }
  }
  return keys;
}

std::string ConfigFile::Lookup(const std::string& section, const std::string& key,
                               const std::string& def) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Line* l = impl_->FindValue(section, key);
  // Visible cuts the value on every read; the stored value stays whole.
  return l != nullptr ? Visible(l->value) : def;
}

void ConfigFile::Notify(const std::string& section, const std::string& key,
                        const std::string& def) const {
  ReadObserver observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The observer is copied under the lock and called after it is released, so it may call back
    // into this object without deadlocking on the std::mutex.
    observer = readObserver_;
  }
  if (observer) {
    observer(section, key, def);
  }
}

void ConfigFile::SetReadObserver(ReadObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  readObserver_ = std::move(observer);
}

std::string ConfigFile::ReadString(const std::string& section, const std::string& key,
                                   const std::string& def) const {
  Notify(section, key, def);
  return Lookup(section, key, def);
}

int32_t ConfigFile::ReadInteger(const std::string& section, const std::string& key,
                                int32_t def) const {
  Notify(section, key, std::to_string(def));
  int32_t v = 0;
  // A missing key yields an empty string, which fails to parse, so def comes back just as it does
  // for text that is not a number.
  return TryParseConfigInteger(Lookup(section, key, ""), v) ? v : def;
}

bool ConfigFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  Notify(section, key, def ? "1" : "0");
  int32_t v = 0;
  // Any nonzero integer reads as true; text such as "true" is not an integer and gives def.
  return TryParseConfigInteger(Lookup(section, key, ""), v) ? v != 0 : def;
}

namespace {

// Writes the whole file: a temporary file in the same folder, flushed to disk, then renamed
// over the original. A read-only file or a missing folder is refused before anything is
// touched; the read-only mark (no write permission bit) is honoured even for root.
bool WriteFileSafely(const std::string& fileName, const std::string& content) {
  const std::string dir = DirectoryOf(fileName);
  struct stat dirStat {};
  // The folder must exist before a temporary file can be made in it.
  if (stat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
    return false;
  }
  std::string target = fileName;
  mode_t mode = 0;
  struct stat fileStat {};
  if (stat(fileName.c_str(), &fileStat) == 0) {
    // An existing target must be a regular file that this process may write and that has at least
    // one write bit set. Root passes access() but not the bit check.
    if (!S_ISREG(fileStat.st_mode) || access(fileName.c_str(), W_OK) != 0 ||
        (fileStat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return false;
    }
    // The old permission bits, set-id and sticky bits included, go onto the replacement.
    mode = fileStat.st_mode & 07777;
    // Keep a symbolic link in place: replace the file it points to.
    char resolved[PATH_MAX];
    // If resolving fails, target stays as given and the rename replaces the name itself.
    if (realpath(fileName.c_str(), resolved) != nullptr) {
      target = resolved;
    }
  } else {
    // umask can only be read by setting it, so it is set to 0 and put straight back. New files get
    // 0666 less the mask, for example 0644 with a mask of 022.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // The temporary file sits beside the target so the rename stays within one file system.
  std::string tmpName = target + ".XXXXXX";
  const int fd = mkstemp(tmpName.data());
  if (fd < 0) {
    return false;
  }
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    // An interrupted write is retried; a zero-byte write counts as failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ok = n > 0;
    if (ok) {
      done += static_cast<size_t>(n);
    }
  }
  // The data is flushed before the rename, so the content is on disk before the name moves to it.
  ok = ok && fsync(fd) == 0;
  // close runs even after an earlier failure, and a failing close also fails the write.
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(tmpName.c_str(), target.c_str()) == 0;
  if (!ok) {
    // A failed attempt removes the temporary file, leaving the original as it was.
    unlink(tmpName.c_str());
    return false;
  }
  // Flushing the folder makes the rename itself durable; a failure here no longer changes the
  // result.
  const int dirFd = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace

void ConfigFile::WriteString(const std::string& section, const std::string& key,
                             const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Inside BeginUpdate and EndUpdate, the change goes straight into the memory image and waits for
  // EndUpdate.
  if (updating_ > 0) {
    SetValue(*impl_, section, key, value);
    dirty_ = true;
    return;
  }
  // Outside an update, a copy is changed and written. The image takes it only once the write
  // succeeds, so a throw leaves the image as it was.
  Impl changed = *impl_;
  SetValue(changed, section, key, value);
  if (!WriteFileSafely(fileName_, changed.Serialise())) {
    throw ConfigWriteError("Unable to write to " + fileName_);
  }
  *impl_ = std::move(changed);
}

void ConfigFile::SetValue(Impl& changed, const std::string& section, const std::string& key,
                          const std::string& value) {
  const std::string cleanSection = NormalName(section);
  const std::string cleanKey = NormalName(key);
  const std::string cleanValue = OneLine(value);
  // A section that does not exist yet is appended at the end of the file.
  Section* s = changed.Find(cleanSection);
  if (s == nullptr) {
    changed.sections.push_back(Section{cleanSection, {}});
    s = &changed.sections.back();
  }
  Line line;
  line.entry = true;
  line.key = cleanKey;
  line.value = TrimBlanks(cleanValue);
  line.raw = cleanKey + "=" + cleanValue;
  Line* existing = const_cast<Line*>(Impl::FindKey(*s, cleanKey));
  if (existing != nullptr) {
    // An existing key keeps the spelling it has in the file. Its line is rebuilt as key=value, so
    // any other text on that line is replaced.
    line.key = existing->key;
    line.raw = existing->key + "=" + cleanValue;
    *existing = std::move(line);
  } else {
    // A new key goes after the last entry, before trailing blank lines and comments.
    auto pos = s->lines.end();
    // Example: with lines a=1, b=2, a blank and ;note, pos stops after b=2 and the new key goes
    // there. A section with no entries gets it first.
    while (pos != s->lines.begin() && !(pos - 1)->entry) {
      --pos;
    }
    s->lines.insert(pos, std::move(line));
  }
}

void ConfigFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void ConfigFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void ConfigFile::DeleteKey(const std::string& section, const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (impl_->FindValue(section, key) == nullptr) {
    return;
  }
  Impl copy;
  // The copy is made only when it will be written; during an update the image is changed directly.
  if (updating_ == 0) {
    copy = *impl_;
  }
  Impl& changed = updating_ > 0 ? *impl_ : copy;
  // Only the first matching section, and within it the first matching entry, loses a line.
  for (Section& s : changed.sections) {
    if (SameName(s.name, NormalName(section))) {
      auto it = std::find_if(s.lines.begin(), s.lines.end(), [&](const Line& l) {
        return l.entry && SameName(l.key, NormalName(key));
      });
      if (it != s.lines.end()) {
        s.lines.erase(it);
      }
      break;
    }
  }
  if (updating_ > 0) {
    dirty_ = true;
    return;
  }
  if (!WriteFileSafely(fileName_, changed.Serialise())) {
    throw ConfigWriteError("Unable to write to " + fileName_);
  }
  *impl_ = std::move(changed);
}

void ConfigFile::EraseSection(const std::string& section) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (impl_->Find(section) == nullptr) {
    return;
  }
  const auto named = [&](const Section& s) { return SameName(s.name, NormalName(section)); };
  if (updating_ > 0) {
    // Every section with this name is removed, duplicates included.
    std::erase_if(impl_->sections, named);
    dirty_ = true;
    return;
  }
  Impl changed = *impl_;
  std::erase_if(changed.sections, named);
  if (!WriteFileSafely(fileName_, changed.Serialise())) {
    throw ConfigWriteError("Unable to write to " + fileName_);
  }
  *impl_ = std::move(changed);
}

void ConfigFile::UpdateFile() {
  // Every write already reached the disk (written, flushed and renamed into place), except
  // those collected by BeginUpdate, which EndUpdate writes.
}

void ConfigFile::BeginUpdate() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++updating_;
}

void ConfigFile::EndUpdate() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the outermost EndUpdate writes, and only when something changed; an unmatched EndUpdate
  // does nothing.
  if (updating_ == 0 || --updating_ > 0 || !dirty_) {
    return;
  }
  // dirty_ is cleared before the write, so after a failed write the next EndUpdate writes only if
  // new changes arrive.
  dirty_ = false;
  if (!WriteFileSafely(fileName_, impl_->Serialise())) {
    throw ConfigWriteError("Unable to write to " + fileName_);
  }
}

bool TryParseConfigInteger(const std::string& text, int32_t& value) {
  const std::string t = TrimBlanks(text);
  size_t i = 0;
  bool negative = false;
  // Accepts an optional sign, then '$' or 0x for hexadecimal, then at least one digit; blanks
  // inside the number fail.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < t.size() && t[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= t.size()) {
    return false;
  }
  uint64_t magnitude = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0) {
      return false;
    }
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checked after each digit, so the magnitude stays within 32 bits and the next multiply cannot
    // overflow uint64_t.
    if (magnitude > 0xFFFFFFFFull) {
      return false;
    }
  }
  int64_t v = 0;
  if (hex) {
    // Hexadecimal text names the 32-bit pattern: $FFFFFFFF is -1.
    v = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    // Examples: "$FFFFFFFF" gives -1, "-$1" gives -1, and "$7FFFFFFF" gives 2147483647.
    v = negative ? -v : v;
  } else {
    v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  }
  // The decimal range check makes "2147483648" fail, while "-2147483648" gives INT32_MIN.
  if (v < INT32_MIN || v > INT32_MAX) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace velloran
