#include "core/error.h"
#include "lcm/lcm_error.h"
#include "lcm/lcm_info.h"

namespace orn::lcm {
namespace {

constexpr drovan::ErrorText error_texts[] = {
    {lcm_error::lcm, "LCM"},
    {lcm_error::remove_link_folder_failed, "Remove DSLink folder failed"},
    {lcm_error::extract_file_error, "Extract file error"},
    {lcm_error::gradle_run_error, "Run gradle error"},
    {lcm_error::create_link_directory_failed, "Create dslink directory failed"},
    {lcm_error::archive_creation_failed, "Archive creation failure"},
    {lcm_error::archive_open_failed, "Archive file couldn't be opened"},
    {lcm_error::temporary_file_open_failed, "Could not open temporary file"},
    {lcm_error::log_file_open_failed, "Cannot open log file"},
    {lcm_error::process_status_read_failed, "Cannot read process status"},
    {lcm_error::java_link_move_failed, "Cannot move java link to target directory"},
    {lcm_error::link_folder_exists, "Link folder path already exists"},
    {lcm_error::archive_extraction_failed, "Archive extraction failure"},
    {lcm_error::repository_download_failed, "Download of link repository failed"},
    {lcm_error::no_port_configured, "No port configured"},
    {lcm_error::invalid_link_path, "Invalid path for link specified"},
    {lcm_error::configuration_load_failed, "Loading configuration failed"},
};

constexpr drovan::ErrorText info_texts[] = {
    {lcm_info::lcm, "LCM"},
    {lcm_info::broker_version, "LCM Broker version"},
    {lcm_info::process_exited, "Process  EXITED: "},
    {lcm_info::process_signalled, "Process SIGNALLED: "},
    {lcm_info::process_terminated, "Process TERMINATED:"},
    {lcm_info::shutdown_stopping_links, "Shutdown, stopping all links"},
    {lcm_info::base64_decode_failed, "Base64 decoding failed:"},
    {lcm_info::link_instance_found, "Found Link instance"},
    {lcm_info::link_removed, "Remove Link"},
    {lcm_info::link_uninstalled, "Uninstalled Link"},
    {lcm_info::ssl_peer_verification_disabled, "SSL peer verification disabled"},
};

}  // namespace

const std::error_category& error_category() {
  static const drovan::TableErrorCategory category("LCM", error_texts, "<Unknown error>");
  return category;
}

const std::error_category& info_category() {
  static const drovan::TableErrorCategory category("LCM", info_texts, "<Unknown info>");
  return category;
}

}  // namespace orn::lcm
