// The two JSON writers of the API. Records are written with the members of every object in
// ascending byte order of their names (so "10" comes before "9" in maps keyed by ids); the
// few texts whose member order is part of their format (the reply envelope, a node address,
// the ICE server list) keep the order in which their members were added.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace avelin::api {

// Members of every object in ascending byte order of their names.
std::string write_sorted(const boost::json::value& v);
void write_sorted(const boost::json::value& v, std::string& out);
// Members in the order in which they were added.
std::string write_fixed(const boost::json::value& v);
void write_fixed(const boost::json::value& v, std::string& out);

// A result written as text by the method itself (a list of 100,000 items costs less as text
// than as a tree of objects): the writers copy it as it is, so it must be what write_sorted
// would give. Only a whole result may be one; in an array or object it is a plain string.
boost::json::value prewritten(std::string_view json_text);
bool is_prewritten(const boost::json::value& v);
// The tree of a prewritten result, for callers in the process that read the value; any other
// value is given back unchanged.
boost::json::value expand_prewritten(boost::json::value v);

// A copy of the value whose objects hold their members in byte order of their names, for
// callers that hand the tree on instead of writing it.
boost::json::value sorted_copy(const boost::json::value& v);

}  // namespace avelin::api
