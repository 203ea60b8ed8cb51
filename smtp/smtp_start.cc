#include "smtp/smtp_start.h"

#include "plan/item_plan.h"
#include "plan/server_address.h"
#include "runtime/processor_affinity.h"

namespace brennick {

void StartSmtpRun(Engine& engine, RunFront& front, const SmtpRunPlan& plan) {
  SetProcessorAffinity(plan.multi_cpu);
  if (plan.infinite) engine.SetInfiniteMode(true);
  front.SetState(engine.InfiniteMode() ? "Running... Infinite" : "Running...");
  engine.Configure([&](RunParameters&, TSMTPConnection& connection) {
    connection.DialogueState = plan.send_helo ? DialogueState::HeloNext : DialogueState::MailNext;
  });
  const std::int32_t max_threads = plan.max_threads.Read();
  engine.Configure([&](RunParameters& parameters, TSMTPConnection& connection) {
    parameters.MaxThreads = max_threads;
    connection.Sender = CutTo(plan.sender, kSenderCapacity);
    connection.Recipients = plan.recipients;
    connection.RecipientCount = 1;
  });
  if (plan.folder) {
    std::string folder = FolderPathForListing(plan.folder_path);
    std::vector<std::string> items = ListFolder(folder);
    engine.Configure([&](RunParameters& parameters, TSMTPConnection&) {
      parameters.FolderPath = std::move(folder);
      parameters.FolderItems = std::move(items);
    });
  }
  front.ClearButtonClick();
  front.MarkRunStart();

  // Read in this order, so a bad count fails where the window's start does.
  const std::int32_t count_c = plan.count_c.Read();
  const std::int32_t count_a = plan.count_a.Read();
  const std::int32_t count_b = plan.count_b.Read();
  std::int32_t target = static_cast<std::int32_t>(static_cast<std::uint32_t>(count_c) +
                                                  static_cast<std::uint32_t>(count_a) +
                                                  static_cast<std::uint32_t>(count_b));
  if (plan.folder) target = static_cast<std::int32_t>(engine.FolderItemCount());
  engine.SetTarget(target);
  engine.Configure([&](RunParameters& parameters, TSMTPConnection&) {
    parameters.ServerText = CutTo(plan.server_text);
    parameters.CountC = count_c;
    parameters.CountB = count_b;
    parameters.CountA = count_a;
    parameters.FileNameA = CutTo(plan.file_a);
    parameters.FileNameC = CutTo(plan.file_c);
    parameters.FileNameB = CutTo(plan.file_b);
  });
  const std::int32_t pause_ms = plan.pause_ms.Read();
  engine.Configure(
      [&](RunParameters& parameters, TSMTPConnection&) { parameters.PauseMs = pause_ms; });
  engine.FillClients(TestKind::kSmtp, front);
}

}  // namespace brennick
