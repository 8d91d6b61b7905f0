#pragma once
/// The subcommands: their options, as the command line gives them, and the
/// functions that run them. Each returns the process exit status (ExitCode).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "id_syntax.hpp"

namespace vdat {

struct InfoOptions {
  std::filesystem::path archive;
  bool json = false;
};
int run_info(const InfoOptions& options);

struct LsOptions {
  std::filesystem::path archive;
  std::optional<IdPrefix> prefix;
  bool json = false;
  bool no_header = false;  ///< text without the line of column names
};
int run_ls(const LsOptions& options);

struct CatOptions {
  std::filesystem::path archive;
  std::uint32_t id = 0;
};
int run_cat(const CatOptions& options);

struct ExtractOptions {
  std::filesystem::path archive;
  std::filesystem::path directory;
  std::optional<IdPrefix> prefix;
};
int run_extract(const ExtractOptions& options);

struct ShowOptions {
  std::filesystem::path archive;
  std::uint32_t id = 0;
  bool json = false;
};
int run_show(const ShowOptions& options);

struct VerifyOptions {
  std::filesystem::path archive;
  std::optional<IdPrefix> prefix;
  bool json = false;
  unsigned jobs = 0;  ///< threads that read and parse; 0 = one per core
};
int run_verify(const VerifyOptions& options);

struct DiffOptions {
  std::filesystem::path old_archive;
  std::filesystem::path new_archive;
  std::optional<IdPrefix> prefix;
  bool records = false;  ///< list the fields that differ in changed records
  bool json = false;
  unsigned jobs = 0;  ///< threads that read and compare; 0 = one per core
};
/// Returns 0 when the archives hold the same files, 1 when they differ, 2 on trouble.
int run_diff(const DiffOptions& options);

}  // namespace vdat
