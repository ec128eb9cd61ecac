/*
 * Turns a download event into the JSON object sent onward, with an "event" name and, for Started
 * and Progress, a "data" object. std::visit calls whichever lambda matches the alternative the
 * variant holds, and the Overloaded helper merges the lambdas' call operators into one overload
 * set so that a single visitor covers all three kinds.
 */
#include "quorvane/updater/download_event.hpp"

namespace quorvane::updater {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

nlohmann::json to_json(const DownloadEvent& event) {
  return std::visit(Overloaded{
                        [](const DownloadStarted& e) {
                          nlohmann::json data = nlohmann::json::object();
                          // contentLength is left out entirely, not set to null, when the server
                          // gave no length, so Started can carry an empty "data" object.
                          if (e.content_length) data["contentLength"] = *e.content_length;
                          return nlohmann::json{{"event", "Started"}, {"data", std::move(data)}};
                        },
                        [](const DownloadProgress& e) {
                          return nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
                        },
                        [](const DownloadFinished&) {
                          // Finished carries no "data" key at all, unlike the other two events.
                          return nlohmann::json{{"event", "Finished"}};
                        },
                    },
                    event);
}

}  // namespace quorvane::updater
