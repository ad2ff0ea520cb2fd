#pragma once
// The `cert_manager` section: how the platform's TLS certificates are issued.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessaly::config {

// Declaration order gives each value's index.
enum class Dns01Provider : std::uint8_t { Cloudflare, Route53, Digitalocean, Hetzner, Rfc2136 };

inline constexpr std::array<std::string_view, 5> k_dns01_provider_names = {
    "cloudflare", "route53", "digitalocean", "hetzner", "rfc2136"};

std::string_view dns01_provider_text(Dns01Provider provider);
std::optional<Dns01Provider> parse_dns01_provider(std::string_view text);

struct Route53Resolver {
  std::string region;
  std::string hosted_zone_id;  // key `hostedZoneID`; default empty

  friend bool operator==(const Route53Resolver&, const Route53Resolver&) = default;
};

struct Rfc2136Resolver {
  std::string nameserver;
  std::string tsig_key_name;   // key `tsigKeyName`
  std::string tsig_algorithm;  // key `tsigAlgorithm`

  friend bool operator==(const Rfc2136Resolver&, const Rfc2136Resolver&) = default;
};

struct Dns01Resolver {
  std::optional<Route53Resolver> route53;
  std::optional<Rfc2136Resolver> rfc2136;

  friend bool operator==(const Dns01Resolver&, const Dns01Resolver&) = default;
};

inline constexpr std::string_view k_default_dns01_secret_name = "cluster-issuer-dns01";

struct CertManagerInput {
  struct Manual {
    std::string cert_path;
    std::string key_path;

    friend bool operator==(const Manual&, const Manual&) = default;
  };
  struct Http01 {
    std::string email;

    friend bool operator==(const Http01&, const Http01&) = default;
  };
  struct Dns01 {
    std::string secret_name{k_default_dns01_secret_name};
    Dns01Provider provider = Dns01Provider::Cloudflare;
    std::string email;
    // Byte order of keys, each once. Credentials are shown as "***" in diagnostic forms.
    std::map<std::string, std::string> credentials;
    Dns01Resolver resolver;

    friend bool operator==(const Dns01&, const Dns01&) = default;
  };

  // Index 0 `manual`, 1 `http01`, 2 `dns01`.
  std::variant<Manual, Http01, Dns01> value;

  // "manual", "http01" or "dns01".
  std::string_view type_name() const;

  friend bool operator==(const CertManagerInput&, const CertManagerInput&) = default;
};

inline constexpr std::array<std::string_view, 3> k_cert_manager_type_names = {"manual", "http01",
                                                                              "dns01"};

// Diagnostic form; credential values show as "***".
std::string debug_string(const CertManagerInput& value);

}  // namespace tessaly::config
