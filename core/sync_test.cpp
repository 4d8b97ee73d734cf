/*
 * Exercises a bounded queue with many senders and one receiver, and a broadcast channel whose slow
 * receivers lose the oldest items. Each test builds its own channel and ends a side by moving the
 * handle into a local of an inner block, so the closing brace is the moment that handle goes. The
 * single-threaded tests pin exact results. The threaded ones accept whatever interleaving occurs
 * and check order, totals and that blocked calls return.
 */
#include "core/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace varnok {
namespace {

using namespace std::chrono_literals;

TEST(Mpsc, QueuesInOrderUpToCapacity) {
  auto [tx, rx] = mpsc::channel<int>(2);
  ASSERT_TRUE(tx.try_send(1).ok());
  ASSERT_TRUE(tx.send(2).ok());
  auto full = tx.try_send(3);
  ASSERT_FALSE(full.ok());
  // A refusal names its kind and carries the item back, so a caller can retry without having kept
  // a copy.
  EXPECT_EQ(full.error().kind, mpsc::TrySendError<int>::Kind::Full);
  EXPECT_EQ(full.error().value, 3);

  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
  // tx is still alive here, so a drained queue gives Empty, or Timeout after a wait, and not
  // Closed.
  EXPECT_EQ(rx.try_recv().error().kind, mpsc::RecvError::Kind::Empty);
  EXPECT_EQ(rx.recv_for(1ms).error().kind, mpsc::RecvError::Kind::Timeout);
}

TEST(Mpsc, ReceiverDrainsThenSeesClosedOnceEverySenderIsGone) {
  auto [tx, rx] = mpsc::channel<std::unique_ptr<int>>(4);
  {
    // The copy counts as a second sender. It and the moved-to handle below both end with this
    // block, which leaves no sender.
    auto second = tx;
    ASSERT_TRUE(second.send(std::make_unique<int>(7)).ok());
    auto gone = std::move(tx);  // moving does not add a sender
  }
  // Both senders are gone; the queued item is still delivered first.
  auto item = rx.recv();
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(*item.value(), 7);
  EXPECT_EQ(rx.recv().error().kind, mpsc::RecvError::Kind::Closed);
  EXPECT_EQ(rx.try_recv().error().kind, mpsc::RecvError::Kind::Closed);
  // Closed has to win over Timeout even though a full second of waiting is allowed.
  EXPECT_EQ(rx.recv_for(1s).error().kind, mpsc::RecvError::Kind::Closed);
}

TEST(Mpsc, SendersGetTheirValueBackOnceTheReceiverIsGone) {
  auto [tx, rx] = mpsc::channel<std::string>(1);
  ASSERT_TRUE(tx.send("queued").ok());
  { auto dropped = std::move(rx); }
  // The single slot is still taken by "queued", so this call could wait for room for ever if the
  // loss of the receiver did not end it.
  auto sent = tx.send("late");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().value, "late");
  auto tried = tx.try_send("later");
  ASSERT_FALSE(tried.ok());
  // The kind must be Closed although nothing was ever received from the one-slot queue; Full would
  // invite a pointless retry.
  EXPECT_EQ(tried.error().kind, mpsc::TrySendError<std::string>::Kind::Closed);
  EXPECT_EQ(tried.error().value, "later");
}

TEST(Mpsc, ManyProducersDeliverEverythingOnceAndInTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kItems = 2000;
  // Three slots for 8000 items make the producers compete for room throughout.
  auto [tx, rx] = mpsc::channel<std::pair<int, int>>(3);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread owns its own sender copy, so the channel closes when the last producer's
    // callable is destroyed. A failed ASSERT inside returns from the lambda only, not from the
    // test.
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kItems; ++i) ASSERT_TRUE(tx.send({p, i}).ok());
    });
  }
  { auto done = std::move(tx); }  // only the producers' copies remain

  // next[p] is the item number due from producer p. After {2,0}, {0,0}, {2,1} it holds {1,0,2,0}.
  // A lost, repeated or swapped item breaks the match, while the order between producers stays
  // free.
  std::vector<int> next(kProducers, 0);
  int received = 0;
  for (;;) {
    auto item = rx.recv();
    if (!item.ok()) {
      EXPECT_EQ(item.error().kind, mpsc::RecvError::Kind::Closed);
      break;
    }
    auto [p, i] = item.value();
    EXPECT_EQ(i, next[p]) << "producer " << p;
    next[p] = i + 1;
    ++received;
  }
  // The joins must follow the draining loop, since producers waiting for one of the three slots
  // could not finish otherwise.
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kItems);
}

TEST(Mpsc, BlockedSenderWakesWhenTheReceiverGoes) {
  auto [tx, rx] = mpsc::channel<int>(1);
  ASSERT_TRUE(tx.send(0).ok());
  std::thread sender([tx = std::move(tx)]() mutable {
    // The queue is full, so this waits until the receiver is dropped.
    auto r = tx.send(1);
    EXPECT_FALSE(r.ok());
  });
  { auto dropped = std::move(rx); }
  // The receiver may go before or after the send starts waiting, and both must end in an error. A
  // missed wake shows up as a hang in this join.
  sender.join();
}

TEST(Mpsc, BlockedReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = mpsc::channel<int>(1);
  // The thread owns the receiver, and nothing is ever sent, so only the loss of the sender can end
  // this recv.
  std::thread receiver([rx = std::move(rx)]() mutable {
    EXPECT_EQ(rx.recv().error().kind, mpsc::RecvError::Kind::Closed);
  });
  { auto dropped = std::move(tx); }
  receiver.join();
}

// A channel weighing its items holds at most its byte limit of them beyond the first; an item
// heavier than the limit still passes alone, and the holder hears every byte taken and given
// back, through receives and the receiver going.
TEST(Mpsc, AWeighingChannelIsBoundedByBytesAndReportsWhatItHolds) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::size_t admitted;  // items try_send queues before the first refusal
  };
  const std::vector<Case> cases = {
      {{4, 4, 4}, 2},  // two fit the limit of 10, the third would pass it
      {{50, 1}, 1},    // heavier than the limit alone, then nothing fits beside it
      {{10, 0}, 2},    // exactly the limit, and a weightless item fits anything
      {{3, 3, 3, 1, 1}, 4},
  };
  for (const Case& c : cases) {
    auto held = std::make_shared<std::size_t>(0);
    mpsc::Weighing<std::vector<char>> weighing;
    // The item limit of 100 is never reached by these cases, so every refusal comes from the
    // bytes. For {3,3,3,1,1} the sum reaches 9, then exactly 10, and the last item would make 11,
    // so four are admitted.
    weighing.byte_limit = 10;
    weighing.weigh = [](const std::vector<char>& v) { return v.size(); };
    // The counter is shared with the callback, which adds what is taken before subtracting what is
    // given back.
    weighing.held = [held](std::size_t taken, std::size_t given) { *held = *held + taken - given; };
    auto [tx, rx] = mpsc::channel<std::vector<char>>(100, weighing);
    std::size_t queued = 0, bytes = 0;
    for (std::size_t size : c.sizes) {
      if (!tx.try_send(std::vector<char>(size)).ok()) break;
      ++queued;
      bytes += size;
    }
    EXPECT_EQ(queued, c.admitted);
    EXPECT_EQ(rx.queued_bytes(), bytes);
    EXPECT_EQ(*held, bytes);
    ASSERT_TRUE(rx.try_recv().ok());
    // Receiving gives back the weight of the oldest item: with {4,4,4}, 8 bytes are held and 4
    // remain. Those 4 are then returned by the close below.
    EXPECT_EQ(*held, bytes - c.sizes[0]);
    rx.close();
    EXPECT_EQ(*held, 0u) << "what a closed receiver drops is given back";
  }
}

TEST(Mpsc, ASenderWaitingForBytesWakesAsTheyAreTaken) {
  mpsc::Weighing<std::vector<char>> weighing;
  // Two items of 5 bytes would weigh 10, so only one fits under 8 and the sender needs a receive
  // before each further item.
  weighing.byte_limit = 8;
  weighing.weigh = [](const std::vector<char>& v) { return v.size(); };
  auto [tx, rx] = mpsc::channel<std::vector<char>>(100, weighing);
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(tx.send(std::vector<char>(5, static_cast<char>(i))).ok());
  });
  for (int i = 0; i < 6; ++i) {
    auto got = rx.recv();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value()[0], static_cast<char>(i));
    // The sender may or may not have refilled the queue by now, so only the upper bound can be
    // checked.
    EXPECT_LE(rx.queued_bytes(), 8u);
  }
  sender.join();
}

TEST(Broadcast, EveryReceiverSeesEveryItem) {
  auto [tx, first] = broadcast::channel<int>(8);
  auto second = tx.subscribe();
  // send returns how many receivers the item went to.
  EXPECT_EQ(tx.send(1), 2u);
  EXPECT_EQ(tx.send(2), 2u);
  // Reading through the first receiver must not use up items for the second, so both pass the same
  // checks in turn.
  for (auto* rx : {&first, &second}) {
    EXPECT_EQ(rx->recv().value(), 1);
    EXPECT_EQ(rx->try_recv().value(), 2);
    EXPECT_EQ(rx->try_recv().error().kind, broadcast::RecvError::Kind::Empty);
    EXPECT_EQ(rx->recv_for(1ms).error().kind, broadcast::RecvError::Kind::Timeout);
  }
}

TEST(Broadcast, LateSubscriberStartsWithTheNextItem) {
  auto [tx, rx] = broadcast::channel<int>(8);
  tx.send(1);
  auto late = tx.subscribe();
  tx.send(2);
  EXPECT_EQ(late.recv().value(), 2);
  EXPECT_EQ(rx.recv().value(), 1);
}

TEST(Broadcast, LaggingReceiverLearnsWhichItemsItMissedAndResumesAtTheOldest) {
  auto [tx, rx] = broadcast::channel<int>(4);
  std::vector<uint64_t> positions;
  for (int i = 0; i < 12; ++i) {
    // The starting value 99 is no position used here, so a send that left it unwritten would show.
    uint64_t at = 99;
    tx.send(i, &at);
    positions.push_back(at);
    // Only items 0 and 1 are read, which leaves the receiver due at position 2.
    if (i < 2) {
      EXPECT_EQ(rx.recv().value(), i);
    }
  }
  EXPECT_EQ(positions, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  auto lag = rx.recv();
  ASSERT_FALSE(lag.ok());
  EXPECT_EQ(lag.error().kind, broadcast::RecvError::Kind::Lagged);
  // Four slots keep items 8 to 11 of the twelve, so 2 to 7 are lost: six, starting at 2. The error
  // also moves the receiver on, and the next recv gives 8.
  EXPECT_EQ(lag.error().missed, 6u);
  EXPECT_EQ(lag.error().first_missed, 2u);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(rx.recv().value(), i);
  EXPECT_EQ(rx.try_recv().error().kind, broadcast::RecvError::Kind::Empty);
}

TEST(Broadcast, ClosedComesAfterWhatIsStillKept) {
  auto [tx, rx] = broadcast::channel<int>(2);
  auto extra = tx;
  tx.send(1);
  tx.send(2);
  tx.send(3);
  { auto a = std::move(tx); }
  EXPECT_EQ(extra.send(4), 1u);  // a sender copy keeps the channel open
  { auto b = std::move(extra); }
  // After the fourth send the two slots hold 3 and 4. The loss of 1 and 2 is reported first, then
  // the kept items, and Closed last.
  EXPECT_EQ(rx.recv().error().kind, broadcast::RecvError::Kind::Lagged);
  EXPECT_EQ(rx.recv().value(), 3);
  EXPECT_EQ(rx.recv().value(), 4);
  EXPECT_EQ(rx.recv().error().kind, broadcast::RecvError::Kind::Closed);
  EXPECT_EQ(rx.try_recv().error().kind, broadcast::RecvError::Kind::Closed);
}

TEST(Broadcast, AWakerHearsEverySendAndTheEndUntilItsReceiverGoes) {
  auto [tx, rx] = broadcast::channel<int>(4);
  auto quiet = tx.subscribe();
  int wakes = 0;
  // Only this receiver has a waker, so a send that also reaches quiet raises the count by one.
  rx.set_waker([&] { ++wakes; });
  tx.send(1);
  EXPECT_EQ(wakes, 1);
  // The waker moves with its receiver.
  auto moved = std::move(rx);
  tx.send(2);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(moved.try_recv().value(), 1);
  auto extra = tx;
  { auto gone = std::move(tx); }
  EXPECT_EQ(wakes, 2) << "another sender is left";
  { auto gone = std::move(extra); }
  // The loss of the last sender is a wake too, so a waiting holder learns of the end.
  EXPECT_EQ(wakes, 3);
  { auto gone = std::move(moved); }
  auto [tx2, rx2] = broadcast::channel<int>(4);
  int other = 0;
  {
    auto dropped = tx2.subscribe();
    dropped.set_waker([&] { ++other; });
  }
  // rx2 is still subscribed, so the item is delivered, yet the waker of the destroyed receiver
  // stays silent.
  tx2.send(1);
  EXPECT_EQ(other, 0);
}

TEST(Broadcast, SendWithoutReceiversKeepsNothing) {
  auto [tx, rx] = broadcast::channel<std::shared_ptr<int>>(4);
  { auto gone = std::move(rx); }
  auto item = std::make_shared<int>(1);
  EXPECT_EQ(tx.send(item), 0u);
  // A count of 1 means the channel kept no copy of the pointer.
  EXPECT_EQ(item.use_count(), 1);
}

// Under real contention, every receiver's items arrive in order and what it
// saw plus what it was told it missed adds up to everything sent.
TEST(Broadcast, LagAccountingHoldsAcrossThreads) {
  constexpr int kItems = 20000;
  constexpr int kReceivers = 3;
  auto [tx, first] = broadcast::channel<int>(16);
  // The vector is filled before any thread starts, because the threads hold references to its
  // elements and growth could move them.
  std::vector<broadcast::Receiver<int>> receivers;
  receivers.push_back(std::move(first));
  for (int r = 1; r < kReceivers; ++r) receivers.push_back(tx.subscribe());

  std::vector<std::thread> threads;
  std::vector<long> accounted(kReceivers, 0);
  for (int r = 0; r < kReceivers; ++r) {
    threads.emplace_back([&, r] {
      auto& rx = receivers[r];
      long expected_next = 0;
      for (;;) {
        auto item = rx.recv();
        if (item.ok()) {
          EXPECT_EQ(item.value(), expected_next);
          expected_next = item.value() + 1;
          ++accounted[r];
        } else if (item.error().kind == broadcast::RecvError::Kind::Lagged) {
          // A lag shifts the expected item by the number missed: after item 9, a lag of 24 makes
          // 34 the next one due. Each thread writes only its own slot of accounted, read after the
          // joins.
          expected_next += static_cast<long>(item.error().missed);
          accounted[r] += static_cast<long>(item.error().missed);
        } else {
          EXPECT_EQ(item.error().kind, broadcast::RecvError::Kind::Closed);
          break;
        }
      }
    });
  }
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kItems; ++i) tx.send(i);
  });
  // Sending does not wait for slow receivers, so the producer can be joined first. Its sender goes
  // with the thread, which lets the receivers reach Closed.
  producer.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(accounted, std::vector<long>(kReceivers, kItems));
}

}  // namespace
}  // namespace varnok
