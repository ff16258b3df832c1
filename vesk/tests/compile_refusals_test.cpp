// Mistakes that the compiler refuses: each line states that a call which
// used to compile (and then did the wrong thing silently) no longer does.
#include <gtest/gtest.h>
#include <vesk/vesk.h>

#include <string>
#include <type_traits>
#include <utility>

namespace {

template <class E, class... Given>
concept CanSend = requires(const E& emitter, Given&&... given) {
  emitter.send(std::forward<Given>(given)...);
};

template <class E, class... Given>
concept CanCall = requires(const E& emitter, Given&&... given) {
  emitter(std::forward<Given>(given)...);
};

using IntSignal = VESK::Emitter<void(int)>;
using PairSignal = VESK::Emitter<void(int, int)>;
using StringSignal = VESK::Emitter<void(std::u16string)>;
using NoArgSignal = VESK::Emitter<void()>;

// A mode where a value belongs: it would be sent as the number 3 (or 0, 1).
static_assert(!CanSend<IntSignal, VESK::SendMode>);
static_assert(!CanCall<IntSignal, VESK::SendMode>);
static_assert(!CanSend<IntSignal, VESK::PacketDropMode>);
static_assert(!CanSend<PairSignal, int, VESK::SendMode>);
static_assert(!CanCall<PairSignal, int, VESK::SendMode>);
static_assert(!CanSend<VESK::Emitter<void(long)>, VESK::SendMode>);

// What stays allowed: values, values with a mode, a mode alone on void().
static_assert(CanSend<IntSignal, int>);
static_assert(CanSend<IntSignal, int, VESK::SendMode>);
static_assert(CanCall<IntSignal, int, VESK::SendMode>);
static_assert(CanSend<IntSignal, short>);
static_assert(CanSend<PairSignal, int, int>);
static_assert(CanSend<PairSignal, int, int, VESK::SendMode>);
static_assert(CanSend<StringSignal, std::u16string, VESK::SendMode>);
static_assert(CanSend<NoArgSignal>);
static_assert(CanSend<NoArgSignal, VESK::SendMode>);
static_assert(CanCall<NoArgSignal, VESK::SendMode>);

// The asserter keeps a reference to its handle: a temporary would dangle.
static_assert(
    !std::is_constructible_v<VESK::CrossThreadSyncCallAsserter, VESK::Thread>);
static_assert(!std::is_constructible_v<VESK::CrossThreadSyncCallAsserter,
                                       const VESK::Thread&&>);
static_assert(std::is_constructible_v<VESK::CrossThreadSyncCallAsserter,
                                      const VESK::Thread&>);
static_assert(
    std::is_constructible_v<VESK::CrossThreadSyncCallAsserter, VESK::Thread&>);

// Emitters move (taking their connections) but do not copy; listeners do
// neither, their slots being bound to their address.
static_assert(!std::is_copy_constructible_v<IntSignal>);
static_assert(!std::is_copy_assignable_v<IntSignal>);
static_assert(std::is_move_constructible_v<IntSignal>);
static_assert(std::is_move_assignable_v<IntSignal>);
static_assert(!std::is_copy_constructible_v<VESK::EmitterBase>);
static_assert(std::is_move_constructible_v<VESK::EmitterBase>);

struct SomeListener : VESK::Listener {};
static_assert(!std::is_copy_constructible_v<SomeListener>);
static_assert(!std::is_copy_assignable_v<SomeListener>);
static_assert(!std::is_move_constructible_v<SomeListener>);
static_assert(!std::is_move_assignable_v<SomeListener>);

// The reference count is the library's own.
template <class C>
concept CountsReferences = requires(C& connection) {
  connection.incRef();
  connection.decRef();
};
static_assert(!CountsReferences<VESK::Connection>);

TEST(CompileRefusals, HoldAtCompileTime) {
  // The static_asserts above are the test; this records that they built.
  SUCCEED();
}

}  // namespace
