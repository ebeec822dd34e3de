/*
 * Registers the get_all_flows_metadata storage command: it holds the outer lock, reads every flow
 * without data, newest first, and answers the JSON array or the unlogged error text.
 */
#include "db/flows_metadata.h"

#include "db/database.h"

namespace quillory {

Command get_all_flows_metadata_command() {
  return {"get_all_flows_metadata", Runs::Storage, {},
          answer_now([](Services& s, const Args&) -> Result<std::string> {
            auto db = s.state->db->lock();
            auto rows = db->get_all_flows_metadata();
            if (!rows.ok()) return Error{rows.error()};
            return to_json(rows.value());
          })};
}

}  // namespace quillory
