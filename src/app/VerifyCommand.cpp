#include "app/VerifyCommand.h"

#include <exception>

#include "slots/HashChainVerify.h"

namespace velloran::app {

int RunVerifyCommand(const std::string& folder, const std::string& databaseFile, std::FILE* out,
                     std::FILE* err) {
  slots::VerifyRequest request;
  request.slotFolder = folder;
  request.databaseFile = databaseFile;
  slots::VerifyReport report;
  try {
    report = slots::VerifyRecordings(request);
  } catch (const std::exception& e) {
    std::fprintf(err, "Cannot verify %s: %s\n", folder.c_str(), e.what());
    return 2;
  }
  if (!report.error.empty()) {
    std::fprintf(err, "%s\n", report.error.c_str());
    return 2;
  }
  for (const slots::VerifyFinding& finding : report.findings) {
    std::fprintf(out, "%s\n", slots::FormatVerifyLine(finding).c_str());
  }
  std::fprintf(out, "%s\n", slots::FormatVerifySummary(report).c_str());
  return report.Intact() ? 0 : 1;
}

}  // namespace velloran::app
