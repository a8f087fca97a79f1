// The per-module workers: their downloaders and drivers with the progress
// adaptors, and the sequence that runs one module after another.
#include <climits>

#include "config/ModulesInfo.h"
#include "downloader/Downloader.h"
#include "install/FlowLog.h"
#include "install/InstallPresenter.h"
#include "install/MsiInstaller.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"

namespace TrelisInstaller {

namespace {

// Keeps the low 32 bits of a byte count. 5,000,000,000 becomes 705,032,704, and 3,000,000,000
// comes out as -1,294,967,296, so a receiver has to read the value as unsigned. Converting such a
// double straight to int would be undefined.
int Low32(double bytes) {
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::int64_t>(bytes)));
}

}  // namespace

// The view is loaded once, so the pointer tested is the pointer used even if SetView clears it in
// between. A null view drops the report.
void DownloadProgress::Report(int mode, unsigned percent, double downloaded, double total) {
  IInstallView* const view = view_.load();
  if (!view) return;
  ModeLabelInfo info;
  info.type = mode;
  info.downloadPercent = static_cast<int>(percent);
  info.downloadedBytes = Low32(downloaded);
  info.totalBytes = Low32(total);
  view->SetCurrentModeLabel(info);
}

void InstallProgress::Report(int mode, int percent) {
  IInstallView* const view = view_.load();
  if (!view) return;
  ModeLabelInfo info;
  info.type = mode;
  // Caps only the upper end: 120 becomes 100, while a negative value passes through.
  info.installPercent = percent > 100 ? 100 : percent;
  view->SetCurrentModeLabel(info);
}

// Builds the new set completely before taking threadsLock_, so a lookup finds either the old set
// or the new one. The callbacks hold raw pointers to the progress objects, which therefore must
// outlive the downloaders and installers using them.
void InstallPresenter::InitModuleWorkers() {
  auto download = std::make_unique<DownloadProgress>(GetView());
  auto install = std::make_unique<InstallProgress>(GetView());
  DownloadProgress* const d = download.get();
  InstallProgress* const i = install.get();
  auto& options = Options::OptionsImpl::Instance();
  std::map<unsigned, std::shared_ptr<Downloader>> downloaders{
      {tavr::Main, std::make_shared<Downloader>([d](unsigned p, double r, double t) { d->Main(p, r, t); },
                                                options.CreateHttpSettings())},
      {tavr::Edit, std::make_shared<Downloader>([d](unsigned p, double r, double t) { d->Edit(p, r, t); },
                                                options.CreateHttpSettings())},
      {tavr::OCR, std::make_shared<Downloader>([d](unsigned p, double r, double t) { d->Ocr(p, r, t); },
                                               options.CreateHttpSettings())},
  };
  // Without a window nobody could cancel a download that never ends.
  if (!GetView())
    for (const auto& [module, downloader] : downloaders) downloader->SetUnattended();
  std::map<unsigned, std::shared_ptr<MsiInstaller>> installers{
      {tavr::Main, std::make_shared<MsiInstaller>([i](int p) { i->Main(p); })},
      {tavr::Edit, std::make_shared<MsiInstaller>([i](int p) { i->Edit(p); })},
      {tavr::OCR, std::make_shared<MsiInstaller>([i](int p) { i->Ocr(p); })},
  };
  std::lock_guard lock(threadsLock_);
  // The old objects lose their view first, so a worker still running from the previous set no
  // longer writes to the window. On the first call there are none.
  if (m_DownloadProgressView) m_DownloadProgressView->SetView(nullptr);
  if (m_InstallProgressView) m_InstallProgressView->SetView(nullptr);
  // The old progress objects stay with the workers that may still call them.
  retiredProgress_.emplace_back(std::move(m_DownloadProgressView), std::move(m_InstallProgressView));
  m_DownloadProgressView = std::move(download);
  m_InstallProgressView = std::move(install);
  m_Downloaders = std::move(downloaders);
  m_MsiInstallers = std::move(installers);
}

// Starts the download worker, or returns null if the module is already active. The start lock
// makes testing and setting the bit one step, so two callers cannot both start the same module.
InstallPresenter::ThreadPtr InstallPresenter::StartModule(tavr::ModulesConfiguration module) {
  const std::wstring& name = GetModulesInfo().at(module).name;
  std::lock_guard start(moduleStartLock_);
  if (m_ActiveModules.load() & module) return nullptr;
  LOG_INST(Debug) << L"Starting thread to download " << name;
  Options::OptionsImpl::Instance().RemoveProperty(name);
  // Set before the thread exists: a worker that ended quickly would otherwise clear the bit first,
  // and the module would then stay marked active.
  m_ActiveModules.fetch_or(module);
  ThreadPtr thread = Start([this, module] { DownloadModuleByIdAndInstall(module, true); });
  std::lock_guard lock(threadsLock_);
  m_DownloadThreads[name] = thread;
  return thread;
}

// Runs the main module to the end of its install before its companions, because RunInstall refuses
// those without an installed main module. Blocks the calling thread meanwhile.
void InstallPresenter::DownloadAndInstallModules(flags_wrapper<unsigned> modules) {
  const unsigned requested = modules.Get();
  LOG_INST(Debug) << L"Starting DownloadModules, conf:" << Hex(requested);
  if (requested & tavr::Main) {
    if (const ThreadPtr thread = StartModule(tavr::Main)) {
      Join(thread);
      // The download worker ends once it has handed over the package, so the install thread has to
      // be joined as well.
      Join(GetThread(m_InstallThrd));
      LOG_INST(Debug) << L"Finished download+install main module thread id:" << thread->get_id();
    }
  }
  if (const unsigned failed = m_FailedModules.load()) {
    LOG_INST(Debug) << L"Finished DownloadModules, failedConf:" << Hex(failed);
    return;
  }
  // Only the download worker is joined here. The next module can download while the previous one
  // installs, and the hand-over makes the installs wait for each other.
  for (const tavr::ModulesConfiguration module : {tavr::Edit, tavr::OCR}) {
    if (m_Cancel) {
      LOG_INST(Debug) << L"Canceled DownloadModules ...";
      return;
    }
    if (!(requested & module)) continue;
    if (const ThreadPtr thread = StartModule(module)) {
      Join(thread);
      LOG_INST(Debug) << L"Finished download " << GetModulesInfo().at(module).name << L" module thread id:"
                      << thread->get_id();
    }
  }
  if (m_Cancel) {
    LOG_INST(Debug) << L"Canceled DownloadModules ...";
    return;
  }
  LOG_INST(Debug) << L"Finished DownloadModules, conf:" << Hex(requested);
}

// Returns at once; the waiting is done on a thread of its own.
void InstallPresenter::DownloadModulesWithMainWait(flags_wrapper<unsigned> modules) {
  LOG_INST(Warning) << L"DownloadModulesWithMainWait ! " << Hex(modules.Get());
  Start([this, modules] {
    try {
      {
        boost::unique_lock lock(mainWaitLock_);
        // The loop guards against spurious wake-ups. Whoever sets m_Cancel or shutdown_ must also
        // notify mainWait_, or this thread goes on sleeping.
        while (!m_MainInstalled && !m_Cancel && !shutdown_) {
          LOG_INST(Warning) << L"Waiting for the main module ...";
          mainWait_.wait(lock);
        }
      }
      if (m_Cancel || shutdown_) return;
      // The main module is marked installed before its install thread has finished, so that
      // thread's remaining work is waited for too.
      Join(GetThread(m_InstallThrd));
      LOG_INST(Warning) << L"DownloadModulesWithMainWait -> DownloadModules " << Hex(modules.Get());
      DownloadAndInstallModules(modules);
    } catch (const boost::thread_interrupted&) {
      LOG_INST(Warning) << "thread_interrupted";
    }
  });
}

}  // namespace TrelisInstaller
