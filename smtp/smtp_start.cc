#include "smtp/smtp_start.h"

#include "components/integer_text.h"
#include "plan/item_plan.h"
#include "plan/server_address.h"
#include "runtime/processor_affinity.h"

namespace brennick {

void SendAllButtonClick(Engine& engine, RunFront& front, const SmtpPage& page) {
  SetProcessorAffinity(page.MultiCPU);
  if (page.ShiftCtrlAlt) engine.SetInfiniteMode(true);
  front.SetState(engine.InfiniteMode() ? "Running... Infinite" : "Running...");
  engine.Configure([&](RunParameters&, TSMTPConnection& connection) {
    connection.DialogueState = page.SendHELO ? DialogueState::HeloNext : DialogueState::MailNext;
  });
  const std::int32_t max_threads = StrToInt(page.MaxEdit);
  engine.Configure([&](RunParameters& parameters, TSMTPConnection& connection) {
    parameters.MaxThreads = max_threads;
    connection.Sender = CutTo(page.FromEdit, kSenderCapacity);
    connection.Recipients = page.ToEdit;
    connection.RecipientCount = 1;
  });
  if (page.FilesBox) {
    std::string folder = FolderPathForListing(page.FolderEdit);
    std::vector<std::string> items = ListFolder(folder);
    engine.Configure([&](RunParameters& parameters, TSMTPConnection&) {
      parameters.FolderPath = std::move(folder);
      parameters.FolderItems = std::move(items);
    });
  }
  front.ClearButtonClick();
  front.MarkRunStart();

  // Read in this order, so a bad count fails where the window's start does.
  const std::int32_t count_c = StrToInt(page.FileCount500);
  const std::int32_t count_a = StrToInt(page.FileCount1);
  const std::int32_t count_b = StrToInt(page.FileCount25);
  std::int32_t target = static_cast<std::int32_t>(static_cast<std::uint32_t>(count_c) +
                                                  static_cast<std::uint32_t>(count_a) +
                                                  static_cast<std::uint32_t>(count_b));
  if (page.FilesBox) target = static_cast<std::int32_t>(engine.FolderItemCount());
  engine.SetTarget(target);
  engine.Configure([&](RunParameters& parameters, TSMTPConnection&) {
    parameters.ServerText = CutTo(page.SMTPServer);
    parameters.CountC = count_c;
    parameters.CountB = count_b;
    parameters.CountA = count_a;
    parameters.FileNameA = CutTo(page.FileEdit1);
    parameters.FileNameC = CutTo(page.FileEdit500);
    parameters.FileNameB = CutTo(page.FileEdit25);
  });
  const std::int32_t pause_ms = StrToInt(page.SleepInterval);
  engine.Configure(
      [&](RunParameters& parameters, TSMTPConnection&) { parameters.PauseMs = pause_ms; });
  engine.FillClients(TestKind::kSmtp, front);
}

}  // namespace brennick
