#include "slots/HashChainVerify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "core/OpenForWriting.h"
#include "core/Paths.h"
#include "core/Sha256.h"
#include "slots/HashChain.h"
#include "slots/RecordingsDatabase.h"

namespace velloran::slots {

namespace {

struct Row {
  int64_t id = 0;
  std::string starttime;
  std::string duration;  // as the chain writes it, "" for NULL
  std::string filename;
};

std::string LowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::string Normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

class Verifier {
 public:
  explicit Verifier(const VerifyRequest& request) : fRequest(request) {}

  VerifyReport Run() {
    fFolder = fRequest.slotFolder;
    const std::string database = fRequest.databaseFile.empty()
                                     ? IncludeTrailingPathDelimiter(fFolder) + "Velloran.db"
                                     : fRequest.databaseFile;
    const std::vector<Manifest> manifests = ReadManifests(fFolder);
    std::error_code ec;
    const bool present = std::filesystem::exists(database, ec);
    if (!present && !fRequest.databaseFile.empty()) {
      // A database named by the caller that is not there is a mistake to report, not a reason
      // to check against the manifests alone and call the folder intact.
      fReport.error = "The database " + database + " does not exist";
      return fReport;
    }
    if (present) {
      const auto connection = OpenRecordingsDatabase(database);
      fChain = ReadHashChain(*connection);
      const auto rows =
          connection->PrepareStatement("SELECT id, starttime, duration, filename FROM recordings")
              ->ExecuteQueryPrepared();
      while (rows->Next()) {
        Row row{rows->GetInt(1), rows->GetString(2),
                rows->IsNull(3) ? "" : FormatChainDuration(rows->GetFloat(3)), rows->GetString(4)};
        fRows[row.id] = row;
      }
      fHaveDatabase = true;
    } else if (!manifests.empty()) {
      std::map<int64_t, HashChainEntry> bySeq;
      for (const Manifest& manifest : manifests) {
        for (const HashChainEntry& entry : manifest.entries) {
          bySeq.emplace(entry.seq, entry);
        }
      }
      for (auto& [seq, entry] : bySeq) {
        fChain.push_back(entry);
      }
      fReport.usedManifestsOnly = true;
    } else {
      fReport.error = "No recordings database (" + database + ") and no manifest in " + fFolder;
      return fReport;
    }
    fReport.chainEntries = static_cast<int64_t>(fChain.size());
    CheckChain();
    if (fHaveDatabase) {
      CheckManifests(manifests);
    } else {
      for (const Manifest& manifest : manifests) {
        if (!manifest.error.empty()) {
          Chain("", "manifest " + manifest.path + ": " + manifest.error);
        }
      }
    }
    CheckFiles();
    FindUnlisted();
    std::stable_sort(
        fFiles.begin(), fFiles.end(),
        [](const VerifyFinding& a, const VerifyFinding& b) { return a.name < b.name; });
    fReport.findings.insert(fReport.findings.end(), fFiles.begin(), fFiles.end());
    return fReport;
  }

 private:
  void Chain(const std::string& name, const std::string& detail) {
    fReport.findings.push_back({VerifyStatus::kChain, name, detail});
    fReport.chainIntact = false;
  }
  void File(VerifyStatus status, const std::string& name, const std::string& detail) {
    fFiles.push_back({status, name, detail});
  }

  bool InRange(const std::string& starttime) const {
    if (!fRequest.start && !fRequest.end) {
      return true;
    }
    TDateTime start = 0;
    try {
      start = ParseTimestamp(starttime);
    } catch (...) {
      return false;
    }
    return (!fRequest.start || start >= *fRequest.start) &&
           (!fRequest.end || start < *fRequest.end);
  }

  void CheckChain() {
    int64_t expected = 1;
    std::string previous = HashChainGenesis();
    for (const HashChainEntry& entry : fChain) {
      fBySeq[entry.seq] = &entry;
      if (entry.seq != expected) {
        Chain(entry.filename, entry.seq > expected
                                  ? "entries " + std::to_string(expected) + " to " +
                                        std::to_string(entry.seq - 1) +
                                        " are missing before entry " + std::to_string(entry.seq)
                                  : "entry " + std::to_string(entry.seq) + " is out of order");
      } else if (entry.prev != previous) {
        Chain(entry.filename,
              "entry " + std::to_string(entry.seq) + " does not link to the entry before it");
      }
      if (ComputeChainHash(entry) != entry.chain) {
        fAltered.insert(entry.seq);
        Chain(entry.filename, "entry " + std::to_string(entry.seq) + " was altered");
      }
      previous = entry.chain;
      expected = entry.seq + 1;
    }
  }

  void CheckManifests(const std::vector<Manifest>& manifests) {
    for (const Manifest& manifest : manifests) {
      const std::string where = std::filesystem::path(manifest.path).filename().string();
      if (!manifest.error.empty()) {
        Chain("", "manifest " + where + ": " + manifest.error);
      }
      for (const HashChainEntry& kept : manifest.entries) {
        if (ComputeChainHash(kept) != kept.chain) {
          Chain(kept.filename,
                "manifest " + where + " was altered at entry " + std::to_string(kept.seq));
          continue;
        }
        const auto found = fBySeq.find(kept.seq);
        if (found == fBySeq.end()) {
          Chain(kept.filename, "entry " + std::to_string(kept.seq) + " of manifest " + where +
                                   " is not in the database");
        } else if (found->second->chain != kept.chain) {
          fDiffersFromManifest[kept.seq] = where;
          Chain(kept.filename,
                "entry " + std::to_string(kept.seq) + " differs from manifest " + where);
        }
      }
      // A day's manifest lists every entry appended that day up to its head: an entry of the
      // database from that day that it lacks was taken out of it (a line that cannot be read
      // is named as such, not again as the entry it held).
      const std::string day = std::filesystem::path(manifest.path).stem().string();
      std::set<int64_t> listed;
      for (const HashChainEntry& kept : manifest.entries) {
        listed.insert(kept.seq);
      }
      for (const HashChainEntry& entry : fChain) {
        if (manifest.error.empty() && entry.seq <= manifest.headSeq &&
            entry.recorded.compare(0, day.size(), day) == 0 && listed.count(entry.seq) == 0) {
          Chain(entry.filename, "manifest " + where + " lacks entry " + std::to_string(entry.seq));
        }
      }
      if (manifest.headSeq > 0) {
        const auto head = fBySeq.find(manifest.headSeq);
        if (head == fBySeq.end() || head->second->chain != manifest.headChain) {
          Chain("", "the chain head of manifest " + where + " (entry " +
                        std::to_string(manifest.headSeq) + ") is not in the database's chain");
        }
      }
    }
  }

  void CheckFiles() {
    std::map<int64_t, const HashChainEntry*> deleted;
    for (const HashChainEntry& entry : fChain) {
      if (entry.kind == kHashChainDeletedKind) {
        deleted[entry.fileId] = &entry;
      }
    }
    std::set<int64_t> sealed;
    for (const HashChainEntry& entry : fChain) {
      if (entry.kind != kHashChainFileKind) {
        continue;
      }
      sealed.insert(entry.fileId);
      fMaxSealedId = std::max(fMaxSealedId, entry.fileId);
      const std::string path = ResolveRecordingPath(fFolder, entry.filename);
      fListed.insert(Normal(path));
      if (!InRange(entry.starttime)) {
        continue;
      }
      if (fAltered.count(entry.seq) != 0) {
        File(VerifyStatus::kChanged, entry.filename, "its hash chain entry was altered");
        continue;
      }
      if (const auto m = fDiffersFromManifest.find(entry.seq); m != fDiffersFromManifest.end()) {
        File(VerifyStatus::kChanged, entry.filename,
             "its hash chain entry differs from manifest " + m->second);
        continue;
      }
      if (const auto d = deleted.find(entry.fileId); d != deleted.end()) {
        File(VerifyStatus::kDeleted, entry.filename, d->second->note);
        continue;
      }
      CheckFile(entry, path);
    }
    // Deletions of files that were removed before they were sealed.
    for (const auto& [id, entry] : deleted) {
      if (sealed.count(id) == 0 && InRange(entry->starttime)) {
        File(VerifyStatus::kDeleted, entry->filename, entry->note);
      }
    }
  }

  void CheckFile(const HashChainEntry& entry, const std::string& path) {
    const FileDigest digest = Sha256File(path, fRequest.cancel);
    if (!digest.ok) {
      if (digest.error == ENOENT || digest.error == ENOTDIR) {
        File(VerifyStatus::kMissing, entry.filename, "no deletion entry explains it");
      } else {
        File(VerifyStatus::kChanged, entry.filename,
             std::string("it cannot be read: ") + std::strerror(digest.error));
      }
      return;
    }
    if (digest.size != entry.size || digest.sha256 != entry.sha256) {
      File(VerifyStatus::kChanged, entry.filename, "its contents differ from the hash chain");
      return;
    }
    if (fHaveDatabase) {
      const auto row = fRows.find(entry.fileId);
      if (row == fRows.end()) {
        File(VerifyStatus::kChanged, entry.filename, "its database row is gone");
        return;
      }
      if (row->second.filename != entry.filename) {
        File(VerifyStatus::kChanged, entry.filename,
             "its database row names " + row->second.filename);
        return;
      }
      if (row->second.starttime != entry.starttime || row->second.duration != entry.duration) {
        File(VerifyStatus::kChanged, entry.filename,
             "its database row's start time or duration was changed");
        return;
      }
    }
    File(VerifyStatus::kOk, entry.filename, "");
  }

  void FindUnlisted() {
    std::set<std::string> extensions = {".mp3", ".mp2", ".ogg", ".wav"};
    std::map<std::string, const Row*> rowByPath;
    int64_t newest = 0;
    for (const auto& [id, row] : fRows) {
      const std::string path = Normal(ResolveRecordingPath(fFolder, row.filename));
      rowByPath[path] = &row;
      extensions.insert(LowerExtension(path));
      newest = std::max(newest, id);
    }
    for (const HashChainEntry& entry : fChain) {
      extensions.insert(LowerExtension(entry.filename));
    }
    extensions.erase("");
    extensions.erase(".db");
    const std::filesystem::path chainFolder =
        std::filesystem::path(IncludeTrailingPathDelimiter(fFolder) + kHashChainFolder);
    std::error_code ec;
    const std::filesystem::path root(fFolder);
    // Names are given relative to the folder as it normally reads ("./rec" and "rec/2026/.."
    // are "rec"), as the paths found are.
    std::filesystem::path normalRoot = std::filesystem::path(fFolder).lexically_normal();
    if (!normalRoot.has_filename() && normalRoot.has_parent_path() &&
        normalRoot != normalRoot.root_path()) {
      normalRoot = normalRoot.parent_path();
    }
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && it->path() == chainFolder) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec) || extensions.count(LowerExtension(it->path())) == 0) {
        continue;
      }
      const std::string path = Normal(it->path().string());
      if (fListed.count(path) != 0) {
        continue;
      }
      const std::string name = std::filesystem::path(path).lexically_relative(normalRoot).string();
      const auto row = rowByPath.find(path);
      if (row == rowByPath.end()) {
        if (fRequest.start || fRequest.end) {
          continue;
        }
        // A recording starts on disk a moment before its row (the rows are written by a
        // worker, and wait while another program holds the database): a file that a process
        // is writing is that recording, not one slipped in.
        if (IsOpenForWriting(it->path().string())) {
          File(VerifyStatus::kOpen, name, "being recorded, its row not yet written");
        } else {
          File(VerifyStatus::kUnlisted, name, "not in the recordings database");
        }
        continue;
      }
      const Row& r = *row->second;
      if (!InRange(r.starttime)) {
        continue;
      }
      if (r.duration.empty() && r.id == newest) {
        File(VerifyStatus::kOpen, r.filename, "being recorded");
      } else if (r.id > fMaxSealedId && !r.duration.empty()) {
        File(VerifyStatus::kPending, r.filename, "closed, not yet in the hash chain");
      } else if (r.duration.empty()) {
        File(VerifyStatus::kUnlisted, r.filename, "left unfinished, not in the hash chain");
      } else {
        File(VerifyStatus::kUnlisted, r.filename, "its hash chain entry is missing");
      }
    }
  }

  const VerifyRequest& fRequest;
  std::string fFolder;
  VerifyReport fReport;
  std::vector<VerifyFinding> fFiles;
  std::vector<HashChainEntry> fChain;
  std::map<int64_t, const HashChainEntry*> fBySeq;
  std::set<int64_t> fAltered;
  std::map<int64_t, std::string> fDiffersFromManifest;
  std::map<int64_t, Row> fRows;
  std::set<std::string> fListed;
  int64_t fMaxSealedId = 0;
  bool fHaveDatabase = false;
};

}  // namespace

bool VerifyReport::Intact() const {
  return error.empty() && chainIntact && Count(VerifyStatus::kChanged) == 0 &&
         Count(VerifyStatus::kMissing) == 0 && Count(VerifyStatus::kUnlisted) == 0;
}

int VerifyReport::Count(VerifyStatus status) const {
  return static_cast<int>(
      std::count_if(findings.begin(), findings.end(),
                    [status](const VerifyFinding& f) { return f.status == status; }));
}

VerifyReport VerifyRecordings(const VerifyRequest& request) {
  return Verifier(request).Run();
}

const char* VerifyStatusWord(VerifyStatus status) {
  switch (status) {
    case VerifyStatus::kOk:
      return "OK";
    case VerifyStatus::kChanged:
      return "CHANGED";
    case VerifyStatus::kMissing:
      return "MISSING";
    case VerifyStatus::kUnlisted:
      return "UNLISTED";
    case VerifyStatus::kDeleted:
      return "DELETED";
    case VerifyStatus::kOpen:
      return "OPEN";
    case VerifyStatus::kPending:
      return "PENDING";
    case VerifyStatus::kChain:
      return "CHAIN";
  }
  return "?";
}

std::string FormatVerifyLine(const VerifyFinding& finding) {
  std::string line = VerifyStatusWord(finding.status);
  line.resize(10, ' ');
  line += finding.name;
  if (!finding.detail.empty()) {
    line += finding.name.empty() ? finding.detail : " (" + finding.detail + ")";
  }
  return line;
}

std::string FormatVerifySummary(const VerifyReport& report) {
  const int files = static_cast<int>(report.findings.size()) - report.Count(VerifyStatus::kChain);
  std::string text = std::to_string(files) + (files == 1 ? " file: " : " files: ") +
                     std::to_string(report.Count(VerifyStatus::kOk)) + " OK, " +
                     std::to_string(report.Count(VerifyStatus::kChanged)) + " CHANGED, " +
                     std::to_string(report.Count(VerifyStatus::kMissing)) + " MISSING, " +
                     std::to_string(report.Count(VerifyStatus::kUnlisted)) + " UNLISTED, " +
                     std::to_string(report.Count(VerifyStatus::kDeleted)) + " DELETED";
  text += "; chain of " + std::to_string(report.chainEntries) +
          (report.chainEntries == 1 ? " entry " : " entries ") +
          (report.chainIntact ? "intact" : "broken");
  if (report.usedManifestsOnly) {
    text += " (no database: checked against the manifests)";
  }
  return text;
}

}  // namespace velloran::slots
