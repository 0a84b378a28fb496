// A run call that writes nothing allocates nothing: the working pictures are
// kept by the instance between calls. Every allocation of the process is
// counted here through replaced malloc, calloc, realloc and operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_host.h"

// Replaces the C and C++ allocation functions with ones that count while a flag is up and pass the
// work to glibc's own entry points. Each test sets up a host, lets one run call go by uncounted,
// then expects a hundred more to leave the counter at zero. The flag and the counter are shared by
// the whole process, so the counter is cleared before the flag goes up, and the flag comes down
// before cleanup.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace {
// Down at the start, so that start-up and test set-up do not count. Both are atomic because worker
// threads may allocate too.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Runs inside malloc itself, so it must not allocate, or it would call itself without end.
void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  note();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
  note();
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

// Calls __libc_malloc directly: going through malloc above would count each new twice. A request
// for 0 bytes asks for 1, so that null can only mean failure, which aborts instead of throwing.
void* operator new(std::size_t n) {
  note();
  if (void* p = __libc_malloc(n != 0 ? n : 1)) return p;
  std::abort();
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }

namespace {

// Counts the allocations made by `calls` run calls after a first one.
long allocationsOverPlainCalls(TestHost& host, const std::vector<std::vector<Pixel32>>& pictures, int calls) {
  // Uncounted, since the first call may allocate the pictures that the instance then keeps.
  host.runPicture(pictures[0], 0);
  allocations = 0;
  counting = true;
  // Starting at 1 after pictures[0], two pictures alternate as 1, 0, 1 and so on, so each call
  // differs from the one before.
  for (int i = 1; i <= calls; ++i) host.runPicture(pictures[i % pictures.size()], i);
  counting = false;
  return allocations.load();
}

}  // namespace

// Without this check the zeros expected below could merely mean that the replacements are not in
// use.
TEST(RunAllocations, CountingSeesTheAllocator) {
  allocations = 0;
  counting = true;
  void* p = std::malloc(64);
  std::vector<int>* v = new std::vector<int>(10);
  counting = false;
  delete v;
  std::free(p);
  // One for malloc, one for the vector object, one for its ten ints.
  EXPECT_EQ(allocations.load(), 3);
}

TEST(RunAllocations, HundredPlainCallsAllocateNothing) {
  for (const int vobSub : {1, 0}) {
    TempDir dir;
    TestHost host(64, 48, 70, false, 64, true);
    host.init();
    host.instance().vobSubOutput = vobSub;
    std::snprintf(host.instance().outputPath, kOutputPathSize, "%s", dir.file("plain").c_str());
    ASSERT_EQ(host.start(), 0);
    ASSERT_NE(host.instance().listFile, nullptr);
    // Changes below the noise threshold: a speck that comes and goes.
    std::vector<Pixel32> still = solidPicture(64, 48, 0x00202020), speck = still;
    speck[100] = 0x00FFFFFF;
    EXPECT_EQ(allocationsOverPlainCalls(host, {still, speck}, 100), 0) << "vobSub " << vobSub;
    // Confirms that the calls were plain ones: a stored picture would make the count meaningless.
    EXPECT_EQ(host.instance().storedCount, 0);
    host.end();
  }
}

TEST(RunAllocations, KeyingInBandsAllocatesNothing) {
  TempDir dir;
  TestHost host(64, 48);
  host.init();
  std::snprintf(host.instance().outputPath, kOutputPathSize, "%s", dir.file("bands").c_str());
  ASSERT_EQ(host.start(), 0);
  const ReversedRowWorkers workers(4);
  host.instance().rowWorkers = workers.workers();
  std::vector<Pixel32> still = solidPicture(64, 48, 0x00202020), speck = still;
  // Index 2000 is 31 * 64 + 16, a single pixel well inside the picture.
  speck[2000] = 0x00FFFFFF;
  EXPECT_EQ(allocationsOverPlainCalls(host, {still, speck}, 100), 0);
  host.end();
}

TEST(RunAllocations, PreviewKeepsItsClassifiedPicture) {
  TestHost host(64, 48);
  host.init();
  host.instance().showPostProcessing = 1;
  ASSERT_EQ(host.start(), 0);
  std::vector<Pixel32> a = solidPicture(64, 48, 0), b = a;
  // A whole rectangle rather than a speck, so the picture to classify changes substantially with
  // every call.
  fillRect(b, 64, 10, 10, 40, 20, 0x00FFFFFF);
  EXPECT_EQ(allocationsOverPlainCalls(host, {a, b}, 100), 0);
  host.end();
}
