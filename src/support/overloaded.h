#pragma once
// Overloaded{f, g, ...}: one callable from several lambdas, for std::visit over a variant.

namespace tessaly {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace tessaly
