// Run by the ThreadSanitizer build's tests: does the run report what it must, and nothing it must not?
//   tsan_probe asio-executor-copies   drops copies of one strand executor on two loops' threads at once:
//                                     Asio's shared executor count (a release decrement and an acquire fence,
//                                     which ThreadSanitizer does not model) must not be reported
//   tsan_probe data-race              two threads write one plain int: must be reported (the run fails)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

namespace net = boost::asio;

namespace {

int drop_executor_copies_on_two_threads() {
  net::io_context a(1), b(1);
  auto guard_a = net::make_work_guard(a);
  auto guard_b = net::make_work_guard(b);
  std::thread ta([&] { a.run(); });
  std::thread tb([&] { b.run(); });
  // A strand over a type-erased executor is too large for any_io_executor's own storage: its copies share one
  // counted target, and the last copy, on whichever thread, deletes it.
  for (int i = 0; i < 2000; ++i) {
    const net::any_io_executor loop = a.get_executor();
    net::any_io_executor strand = net::make_strand(loop);
    net::post(a, [copy = strand]() mutable { copy = net::any_io_executor(); });
    net::post(b, [copy = strand]() mutable { copy = net::any_io_executor(); });
  }
  std::promise<void> a_done, b_done;
  net::post(a, [&] { a_done.set_value(); });
  net::post(b, [&] { b_done.set_value(); });
  a_done.get_future().wait();
  b_done.get_future().wait();
  guard_a.reset();
  guard_b.reset();
  ta.join();
  tb.join();
  return 0;
}

int race_on_a_plain_int() {
  int shared = 0;
  std::promise<void> go;
  auto start = go.get_future().share();
  std::thread t1([&] {
    start.wait();
    for (int i = 0; i < 1000; ++i) shared = shared + 1;
  });
  std::thread t2([&] {
    start.wait();
    for (int i = 0; i < 1000; ++i) shared = shared + 1;
  });
  go.set_value();
  t1.join();
  t2.join();
  return shared > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "asio-executor-copies") == 0) return drop_executor_copies_on_two_threads();
  if (argc == 2 && std::strcmp(argv[1], "data-race") == 0) return race_on_a_plain_int();
  std::fprintf(stderr, "usage: tsan_probe asio-executor-copies | data-race\n");
  return 2;
}
