// Lookups and the merge of kubeconfig documents.

#include "platform/kube/kubeconfig.h"

#include <algorithm>
#include <utility>

namespace tessaly::kube {
namespace {

// A linear scan returning the first match. The pointer points into the vector, so it dangles once
// that vector grows or is replaced.
template <typename Entry>
const Entry* find_named(const std::vector<Entry>& entries, std::string_view name) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& entry) { return entry.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

// The entries of `first`, then those of `second` whose name `first` does not use.
template <typename Entry>
void append_untaken(std::vector<Entry>& first, std::vector<Entry>&& second) {
  // Only `first`'s original entries are compared. Two entries of one new name in `second` are
  // therefore both appended.
  const std::size_t taken = first.size();
  for (Entry& entry : second) {
    // `end` is recomputed on each pass because push_back may reallocate and invalidate an earlier
    // iterator.
    const auto end = first.begin() + static_cast<std::ptrdiff_t>(taken);
    if (std::none_of(first.begin(), end, [&](const Entry& e) { return e.name == entry.name; })) {
      first.push_back(std::move(entry));
    }
  }
}

template <typename T>
void fill_if_absent(std::optional<T>& first, std::optional<T>&& second) {
  // A present value in `first` wins even when it is empty.
  if (!first) {
    first = std::move(second);
  }
}

// A value present on only one side is no conflict.
bool mismatch(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a != *b;
}

}  // namespace

const NamedCluster* find_cluster(const Kubeconfig& doc, std::string_view name) {
  return find_named(doc.clusters, name);
}

const NamedUser* find_user(const Kubeconfig& doc, std::string_view name) {
  return find_named(doc.users, name);
}

const NamedContext* find_context(const Kubeconfig& doc, std::string_view name) {
  return find_named(doc.contexts, name);
}

std::vector<std::string> context_names(const Kubeconfig& doc) {
  std::vector<std::string> names;
  names.reserve(doc.contexts.size());
  for (const NamedContext& context : doc.contexts) {
    names.push_back(context.name);
  }
  return names;
}

Result<Kubeconfig> merge_kubeconfigs(Kubeconfig first, Kubeconfig second) {
  // Both checks run before anything is moved, so a failed merge changes neither value's contents.
  if (mismatch(first.kind, second.kind)) {
    return Error("kubeconfigs with mismatching kind cannot be merged");
  }
  if (mismatch(first.api_version, second.api_version)) {
    return Error("kubeconfigs with mismatching api version cannot be merged");
  }
  fill_if_absent(first.kind, std::move(second.kind));
  fill_if_absent(first.api_version, std::move(second.api_version));
  fill_if_absent(first.preferences, std::move(second.preferences));
  fill_if_absent(first.current_context, std::move(second.current_context));
  fill_if_absent(first.extensions, std::move(second.extensions));
  append_untaken(first.clusters, std::move(second.clusters));
  append_untaken(first.users, std::move(second.users));
  append_untaken(first.contexts, std::move(second.contexts));
  // Unlike append_untaken, each kept key is compared against the growing `first.kept`. A key
  // repeated in `second` is therefore added once, at its first occurrence.
  for (auto& entry : second.kept) {
    const bool taken = std::any_of(first.kept.begin(), first.kept.end(),
                                   [&](const auto& e) { return e.first == entry.first; });
    if (!taken) {
      first.kept.push_back(std::move(entry));
    }
  }
  return first;
}

}  // namespace tessaly::kube
