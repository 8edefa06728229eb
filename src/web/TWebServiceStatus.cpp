#include "web/TWebService.h"

#include "core/Clock.h"
#include "slots/TSlotInfo.h"
#include "web/PersistentJson.h"
#include "web/WebAnswers.h"

namespace velloran::web {

void TWebService::SlotList(THttpResponse& response) const {
  // Asked for every second or two by every open status page: mostly put together from the
  // slots' parts of the last answer (TSlotListText).
  const int count = slots_.count ? slots_.count() : 0;
  std::string text;
  text.reserve(static_cast<size_t>(count) * 240 + 8);
  // One reading of the clock for every slot.
  slotList_->Write(
      count, [this](int i) -> const slots::TSlotInfo* { return slots_.slot(i); }, TickCount64(),
      text);
  response.contentType = "application/json";
  response.SetText(std::move(text));
}

void TWebService::StorageList(THttpResponse& response) const {
  auto list = TPersistentArray::Create();
  const auto hoursOrNull = [](TPersistentObject& object, const char* name, double hours) {
    if (hours >= 0) {
      object.SetNumber(name, hours);
    } else {
      object.SetNull(name);  // never, or not known yet
    }
  };
  for (const slots::VolumeStorage& v :
       slots_.storage ? slots_.storage() : std::vector<slots::VolumeStorage>()) {
    auto object = TPersistentObject::Create();
    object->SetString("Volume", v.volume);
    auto ids = TPersistentArray::Create();
    for (const int index : v.slots) {
      ids->Add(TPersistentNode::Number(index));
    }
    object->SetNode("Slots", ids);
    object->SetNumber("FreeBytes", static_cast<double>(v.freeBytes));
    object->SetNumber("TotalBytes", static_cast<double>(v.totalBytes));
    object->SetNumber("KeepFreeBytes", static_cast<double>(v.keepFreeBytes));
    if (v.bytesPerHour >= 0) {
      object->SetNumber("BytesPerHour", v.bytesPerHour);
    } else {
      object->SetNull("BytesPerHour");
    }
    object->SetBoolean("Measured", v.measured);
    hoursOrNull(*object, "HoursUntilCleanup", v.hoursUntilCleanup);
    hoursOrNull(*object, "HoursUntilFull", v.hoursUntilFull);
    hoursOrNull(*object, "HoursLeft", v.HoursLeft());
    if (v.retentionSeconds >= 0) {
      object->SetNumber("RetentionSeconds", v.retentionSeconds);
    } else {
      object->SetNull("RetentionSeconds");  // nothing deleted by space there
    }
    object->SetNumber("KeepDays", v.keepDays);
    object->SetBoolean("Low", v.low);
    list->Add(object);
  }
  SendJSON(response, *list);
}

void TWebService::Health(THttpResponse& response) const {
  auto failing = TPersistentArray::Create();
  int watched = 0;
  const int count = slots_.count ? slots_.count() : 0;
  for (int i = 0; i < count; ++i) {
    const slots::TSlotInfo* slot = slots_.slot(i);
    if (slot == nullptr) {
      continue;
    }
    bool shouldRecord = false;
    bool recording = false;
    std::string error;
    std::string name;
    slot->ReadLocked([&] {
      shouldRecord = ShouldRecord(*slot);
      recording = slot->Encoder() != 0;
      error = slot->ErrorMessage();
      name = slot->Name();
    });
    if (!shouldRecord) {
      continue;
    }
    ++watched;
    if (recording && error.empty()) {
      continue;
    }
    auto entry = TPersistentObject::Create();
    entry->SetNumber("ID", i);
    entry->SetString("Name", name);
    entry->SetBoolean("Recording", recording);
    entry->SetString("Error", StripFolders(error));
    failing->Add(entry);
  }
  auto answer = TPersistentObject::Create();
  const bool ok = failing->Items().empty();
  answer->SetString("status", ok ? "ok" : "failing");
  answer->SetNumber("recording", watched - static_cast<double>(failing->Items().size()));
  if (!ok) {
    answer->SetNode("failing", failing);
    response.status = 503;
  }
  SendJSON(response, *answer);
}

bool TWebService::ShouldRecord(const slots::TSlotInfo& slot) {
  return slot.Enabled() && !slot.AlarmOnly() && slot.RecordSource() != slots::rsDisabled;
}

}  // namespace velloran::web
