#include "app/SlotListHost.h"

#include <utility>

#include "alarms/LoudnessMonitor.h"
#include "core/Clock.h"

namespace velloran::app {

SlotListHost::SlotListHost(ConfigFile& config, const audio::DeviceCatalogue* catalogue,
                           std::function<void()> onFileRotated)
    : list_(config, catalogue, std::move(onFileRotated)) {}

void SlotListHost::CreateSlot(int index, bool alarmOnly, const TLogMessageEvent& log) {
  list_.CreateSlot(index, alarmOnly, log);
}

void SlotListHost::SetEnabled(int index, bool enabled) {
  list_.SetEnabled(index, enabled);
}

void SlotListHost::CheckRotation() {
  list_.CheckRotation();
}

void SlotListHost::CheckSilence(const alarms::SilenceAlarmActions& actions) {
  alarms::CheckSilence(list_.Slots(), actions);
  alarms::CheckLoudness(list_.Slots(), actions);  // the loudness alarms go the same ways
}

void SlotListHost::CheckStreamTitles() {
  for (const auto& slot : list_.Slots()) {
    if (slot) {
      slot->UpdateOutgoingStreamTitle();
    }
  }
}

bool SlotListHost::Cleanup(const TLogMessageEvent& log) {
  return list_.Cleanup(log);
}

void SlotListHost::CloseRecordings() {
  list_.CloseRecordings();
}

void SlotListHost::DestroySlot(int index) {
  list_.DestroySlot(index);
}

void SlotListHost::CheckStorage(const alarms::StorageAlarmSettings& settings,
                                const alarms::SilenceAlarmActions& actions, bool startup) {
  list_.UpdateStorage(TickCount64());
  if (startup) {
    for (const slots::VolumeStorage& volume : list_.Storage().Volumes()) {
      actions.log(alarms::StorageStartLine(volume));
    }
  }
  alarms::CheckStorage(list_.Storage(), settings, actions);
}

std::string SlotListHost::StorageText(int index) const {
  slots::VolumeStorage volume;
  return list_.StorageFiguresOf().ForSlot(index, volume) ? alarms::StorageTileText(volume)
                                                         : std::string();
}

}  // namespace velloran::app
