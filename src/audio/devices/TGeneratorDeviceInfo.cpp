/*
 * Runs a SignalGenerator as a capture device: StartCapture builds and starts it, its buffers come
 * back through the static Deliver into this object's HandleInput, and StopCapture stops and
 * destroys it.
 */
#include "audio/devices/TGeneratorDeviceInfo.h"

namespace velloran::audio {

TGeneratorDeviceInfo::TGeneratorDeviceInfo(generator::SignalKind iKind, int32_t iIndex,
                                           std::string iName)
    : TDeviceInfoWithClients(iIndex, std::move(iName)), fKind(iKind) {}

TGeneratorDeviceInfo::~TGeneratorDeviceInfo() {
  // Capture stops before the members go, since the generator's callback holds this object's
  // pointer.
  StopCaptureIfRunning();
}

void TGeneratorDeviceInfo::Deliver(const void* buffer, uint32_t length, void* user) {
  static_cast<TGeneratorDeviceInfo*>(user)->HandleInput(buffer, length);
}

void TGeneratorDeviceInfo::StartCapture(uint32_t iSampleRate, bool& i16bit, bool) {
  fRate = iSampleRate == 0 ? 44100 : iSampleRate;
  fGenerator = std::make_unique<generator::SignalGenerator>(fKind, fRate, i16bit,
                                                            &TGeneratorDeviceInfo::Deliver, this);
  // The reported capture rate is the generator's own, read back after construction.
  fRate = fGenerator->Rate();
  // fManual is read only here, so SetManualPacing affects the next start.
  fGenerator->Start(!fManual);
}

void TGeneratorDeviceInfo::StopCapture() {
  if (fGenerator) {
    fGenerator->Stop();
    fGenerator.reset();
  }
}

uint64_t TGeneratorDeviceInfo::Pump() {
  return fGenerator ? fGenerator->Pump() : 0;
}

uint64_t TGeneratorDeviceInfo::SkipDue() {
  return fGenerator ? fGenerator->SkipDue() : 0;
}

}  // namespace velloran::audio
