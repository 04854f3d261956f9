// The two JSON writers of the API. Records are written with the members of every object in
// ascending byte order of their names (so "10" comes before "9" in maps keyed by ids); the
// few texts whose member order is part of their format (the reply envelope, a node address,
// the ICE server list) keep the order in which their members were added.
#pragma once

#include <boost/json/value.hpp>
#include <string>

namespace avelin::api {

// Members of every object in ascending byte order of their names.
std::string write_sorted(const boost::json::value& v);
void write_sorted(const boost::json::value& v, std::string& out);
// Members in the order in which they were added.
std::string write_fixed(const boost::json::value& v);
void write_fixed(const boost::json::value& v, std::string& out);

// A copy of the value whose objects hold their members in byte order of their names, for
// callers that hand the tree on instead of writing it.
boost::json::value sorted_copy(const boost::json::value& v);

}  // namespace avelin::api
