/*
 * Runs AutoUpdater against a recording main window and a local HTTP server, with the real update
 * replaced by a function each test hands in through its host. That function runs on the updater's
 * worker once DoWork is called; tests that need no worker drive the downloader, the installer or
 * the progress callbacks directly. Promises and futures fix the order between threads, so a stop,
 * a pause or a second start meets a run that is still going.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>

#include "RecordingFrame.h"
#include "autoupdate/AutoUpdater.h"
#include "http/Errors.h"

namespace TrelisInstaller {
namespace {

using winsim::testing::TestHttpServer;

class AutoUpdaterTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/network/isolated", "true");
  }

  // `run` takes the place of the update itself, so a test decides what the worker does. The frame
  // is captured as a shared pointer, and `uiUp` is fixed for the life of the host.
  AutoUpdaterHost Host(std::function<void(AutoUpdater&)> run, bool uiUp = true) {
    AutoUpdaterHost host;
    host.getMainFrame = [frame = frame_] { return boost::shared_ptr<IMainFarme>(frame); };
    host.isUiUp = [uiUp] { return uiUp; };
    host.run = std::move(run);
    return host;
  }

  // A reply large enough that a transfer is still running when it is stopped.
  std::string BigFile() {
    TestHttpServer::Reply reply;
    reply.generatedBytes = 64 << 20;
    server_.Serve("/big.msi", reply);
    return server_.Url("/big.msi");
  }

  boost::shared_ptr<RecordingFrame> frame_ = boost::make_shared<RecordingFrame>();
  TestHttpServer server_;
};

// Stop answers false because there was no worker to wait for. The cancel is remembered by both
// objects: Download, called only afterwards, throws instead of starting the transfer.
TEST_F(AutoUpdaterTest, StopWithoutAWorkerCancelsTheDownloadAndInstallAndWaitsForNothing) {
  AutoUpdater updater(Host([](AutoUpdater&) {}));
  auto downloader = std::make_shared<Downloader>(BigFile(), nullptr, nullptr);
  downloader->SetDestination(L"C:\\dl\\big.msi");
  auto installer = std::make_shared<MsiInstaller>(nullptr);
  updater.SetDownloader(downloader);
  updater.SetInstaller(installer);
  EXPECT_FALSE(updater.Stop());
  EXPECT_TRUE(updater.IsStopped());
  EXPECT_TRUE(installer->IsCancelPending());
  EXPECT_THROW(downloader->Download(), http::cancel_error);
}

TEST_F(AutoUpdaterTest, StopEndsARunningDownloadAndReturnsOnceTheWorkerEnded) {
  const std::string url = BigFile();
  std::promise<void> transferring;
  std::atomic<bool> cancelled{false};
  auto updater = boost::make_shared<AutoUpdater>(Host([&](AutoUpdater& self) {
    bool first = true;
    auto downloader = std::make_shared<Downloader>(
        url,
        [&, progress = self.DownloadProgress(1)](unsigned percent, double done, double total) mutable {
          progress(percent, done, total);
          // Progress comes many times, but a promise can be set only once; a second set_value
          // would throw.
          if (first) transferring.set_value();
          first = false;
        },
        nullptr);
    downloader->SetDestination(L"C:\\dl\\big.msi");
    self.SetDownloader(downloader);
    try {
      downloader->Download();
    } catch (const http::cancel_error&) {
      cancelled = true;
    }
  }));
  updater->DoWork();
  transferring.get_future().wait();
  // The worker's function uses this test's locals by reference, so Stop has to wait for its end;
  // that also makes `cancelled` final when it is read below.
  EXPECT_TRUE(updater->Stop());
  EXPECT_TRUE(cancelled);
  ASSERT_FALSE(frame_->Labels().empty());
  EXPECT_EQ(frame_->Labels().front().type, 1);
}

TEST_F(AutoUpdaterTest, APausedDownloadGoesOnWhenResumed) {
  TestHttpServer::Reply reply;
  reply.generatedBytes = 4 << 20;
  // In pieces: on a fast machine the whole body could otherwise arrive between two progress reports.
  reply.trickleBytes = 256 << 10;
  // The 4 MiB body goes out as 16 pieces of 256 KiB, 6.25 percent each, so 10 percent is passed
  // with most of the body still to come.
  reply.trickleMilliseconds = 5;
  server_.Serve("/edit.msi", reply);
  std::promise<void> paused;
  bool pauseAsked = false;
  AutoUpdater updater(Host([](AutoUpdater&) {}));
  auto downloader = std::make_shared<Downloader>(
      server_.Url("/edit.msi"),
      [&](unsigned percent, double, double) {
        if (percent >= 10 && !pauseAsked) {
          pauseAsked = true;
          // The pause comes before the promise is set: the other way round, the resume could run
          // first and leave the download paused for good.
          updater.PauseActive(true);
          paused.set_value();
        }
      },
      nullptr);
  updater.SetDownloader(downloader);
  downloader->SetDestination(L"C:\\dl\\edit.msi");
  // Download blocks the test's own thread, so the resume has to come from another one.
  std::thread resume([&] {
    paused.get_future().wait();
    updater.PauseActive(false);
  });
  EXPECT_EQ(downloader->Download(), L"C:\\dl\\edit.msi");
  EXPECT_TRUE(pauseAsked);
  // Without a pause nobody has set the promise, and the join below would wait forever.
  if (!pauseAsked) paused.set_value();
  resume.join();
  EXPECT_EQ(downloader->GetDownloadedBytes(), 4 << 20);
}

// Byte counts lose their fraction (1234.9 becomes 1234) and an install percentage above 100 is cut
// to 100. A download record leaves the install percentage at 0, and the reverse.
TEST_F(AutoUpdaterTest, ProgressRecordsReachTheMainFrameOnlyWhileTheUserInterfaceIsUp) {
  AutoUpdater up(Host([](AutoUpdater&) {}));
  up.DownloadProgress(2)(37, 1234.9, 5000.2);
  up.InstallProgress(5)(150);
  up.InstallProgress(6)(42);
  const auto labels = frame_->Labels();
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].type, 2);
  EXPECT_EQ(labels[0].downloadPercent, 37);
  EXPECT_EQ(labels[0].installPercent, 0);
  EXPECT_EQ(labels[0].downloadedBytes, 1234);
  EXPECT_EQ(labels[0].totalBytes, 5000);
  EXPECT_TRUE(labels[0].moduleName.empty());
  EXPECT_EQ(labels[1].type, 5);
  EXPECT_EQ(labels[1].downloadPercent, 0);
  EXPECT_EQ(labels[1].installPercent, 100);
  EXPECT_EQ(labels[1].downloadedBytes, 0);
  EXPECT_EQ(labels[2].installPercent, 42);

  // Both updaters share one frame, so the count staying at 3 shows that nothing came from this
  // one.
  AutoUpdater down(Host([](AutoUpdater&) {}, false));
  down.DownloadProgress(1)(50, 1, 2);
  down.InstallProgress(4)(50);
  EXPECT_EQ(frame_->Labels().size(), 3u);
}

TEST_F(AutoUpdaterTest, DoWorkRefusesWhileARunIsGoingAndStartsAfterItEnded) {
  std::atomic<int> runs{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto updater = boost::make_shared<AutoUpdater>(Host([&](AutoUpdater&) {
    // Only the first run waits, which keeps it going through the second DoWork; the later run
    // passes straight through.
    if (++runs == 1) released.wait();
  }));
  updater->DoWork();
  updater->DoWork();
  release.set_value();
  EXPECT_EQ(runs, 1);
  updater->DoWork();
  EXPECT_TRUE(updater->Stop());
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace TrelisInstaller
