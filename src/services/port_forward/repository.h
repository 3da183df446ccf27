// The saved port forwards (table port_forwards): reads, the input rules, create, update, delete.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/port_forward/model.h"

namespace storage {
class Pool;
}

namespace services::port_forward {

// NOT_FOUND "Port forward was not found." when no row has this id.
::runtime::Task<Result<PortForward>> get_forward(std::shared_ptr<storage::Pool> pool, std::string id);
// The host's forwards by label, ignoring ASCII case.
::runtime::Task<Result<std::vector<PortForward>>> list_for_host(std::shared_ptr<storage::Pool> pool,
                                                                std::string host_id);
// Every forward by host id, then label ignoring case.
::runtime::Task<Result<std::vector<PortForward>>> list_all(std::shared_ptr<storage::Pool> pool);
// The host's enabled forwards, in label order; the session loop starts these.
::runtime::Task<Result<std::vector<PortForward>>> list_enabled_for_host(std::shared_ptr<storage::Pool> pool,
                                                                        std::string host_id);
// NOT_FOUND "Host was not found." when no host has exactly this id.
::runtime::Task<Result<void>> ensure_host_exists(std::shared_ptr<storage::Pool> pool, std::string host_id);
::runtime::Task<Result<PortForward>> create_forward(std::shared_ptr<storage::Pool> pool, PortForwardInput input);
::runtime::Task<Result<PortForward>> update_forward(std::shared_ptr<storage::Pool> pool, std::string id,
                                                    PortForwardInput input);
// NOT_FOUND "Port forward was not found." when no row was deleted.
::runtime::Task<Result<void>> delete_forward(std::shared_ptr<storage::Pool> pool, std::string id);

// The input rules, in order; the first broken one is the VALIDATION error.
Result<void> validate_input(const PortForwardInput& input);

std::string default_bind_host();

} // namespace services::port_forward
