#pragma once
// TExportBodyStream: a range export (slots/RangeExport.h) as the body of an answer, made while
// the HTTP layer sends it: a WAV export has its length up front, an MP3 export goes in chunks.
// Thread contract: the event thread that sends it uses and frees it (see TBodyStream).
#include <memory>

#include "slots/RangeExport.h"
#include "web/BodyStream.h"

namespace velloran::web {

class TExportBodyStream : public TBodyStream {
 public:
  explicit TExportBodyStream(std::unique_ptr<slots::TRangeExport> exporter)
      : exporter_(std::move(exporter)) {}
  int64_t Size() const override { return exporter_->Size(); }
  // The layer reads the body in order; pos only tells how far it has come.
  ssize_t Read(uint64_t pos, char* buffer, size_t max) override;

 private:
  std::unique_ptr<slots::TRangeExport> exporter_;
};

}  // namespace velloran::web
