#include "web/ExportBodyStream.h"

namespace velloran::web {

ssize_t TExportBodyStream::Read(uint64_t /*pos*/, char* buffer, size_t max) {
  try {
    return static_cast<ssize_t>(exporter_->Read(buffer, max));
  } catch (...) {
    return -1;  // the layer ends the answer as failed; the recorder goes on
  }
}

}  // namespace velloran::web
