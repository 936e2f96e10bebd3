/*
 * Tests the channel's ownership rules and the detached-thread helper together. A channel stays
 * open while any Sender copy exists, try_recv tells Empty apart from Closed, and send fails once
 * the Receiver is destroyed. The DetachedThread tests rely on that last rule: a worker that loops
 * on send ends by itself when its receiver goes away. When a body throws, its captured sender is
 * released, and the main thread sees this as recv returning no value.
 */
#include "util/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "util/thread.hpp"

namespace kv {
namespace {

TEST(Channel, DeliversInOrderAndReportsEmptyThenClosed) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  auto first = rx.try_recv();
  ASSERT_EQ(first.status, RecvStatus::Item);
  EXPECT_EQ(*first.item, "a");
  EXPECT_EQ(*rx.try_recv().item, "b");
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);

  {
    // Moving tx into `gone` and destroying it drops only one of two senders. The next try_recv
    // must therefore still say Empty, not Closed.
    Sender<std::string> copy = tx;  // a copy keeps the channel open
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
    EXPECT_TRUE(copy.send("c"));
  }
  // Items sent before the last sender left are still delivered, then the channel reads closed.
  EXPECT_EQ(*rx.try_recv().item, "c");
  // Closed is reported only after every buffered item has been taken, as "c" was just above.
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
  // On a closed, drained channel, recv returns an empty optional instead of blocking.
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  // Send fails as soon as the receiver is destroyed, even though an earlier item was accepted.
  EXPECT_FALSE(tx.send(2));
  EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, RecvForTimesOutThenWakesOnSend) {
  auto [tx, rx] = make_channel<int>();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(30)).status, RecvStatus::Empty);
  // Only a lower bound is checked. 25 ms leaves room for timer slack against the 30 ms wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  // The thread captures a copy of tx, so the channel stays open and recv blocks until 7 arrives.
  std::thread t([tx = tx] { tx.send(7); });
  auto got = rx.recv();
  t.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 7);
}

TEST(DetachedThread, WorkerEndsByItselfWhenItsReceiverIsDropped) {
  auto [tx, rx] = make_channel<int>();
  auto [done_tx, done_rx] = make_channel<bool>();
  auto started = spawn_detached(
      [tx = std::move(tx), done_tx = std::move(done_tx)] {
        while (tx.send(1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done_tx.send(true);
      },
      "test-worker-with-a-long-name");
  ASSERT_TRUE(started.has_value()) << started.error();
  // The 28-byte name is cut to the 15 bytes the header allows.
  EXPECT_EQ(started->name.size(), 15u);
  EXPECT_EQ(*rx.recv(), 1);
  { auto gone = std::move(rx); }
  // The five-second bound makes the test fail, rather than hang, if the worker never sees its send
  // fail.
  auto done = done_rx.recv_for(std::chrono::seconds(5));
  ASSERT_EQ(done.status, RecvStatus::Item);
}

TEST(DetachedThread, ExceptionDoesNotEscapeTheThread) {
  auto [tx, rx] = make_channel<int>();
  auto started = spawn_detached([tx = std::move(tx)] {
    tx.send(1);
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*rx.recv(), 1);
  // The body's sender is released when the task is destroyed after the catch.
  EXPECT_FALSE(rx.recv().has_value());
}

}  // namespace
}  // namespace kv
