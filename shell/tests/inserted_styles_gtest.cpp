// The style texts the interface inserts at run time, in the running program: the main window's
// policy admits the zoom component's sheet by its hash, so the browser parses its rules.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/program.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

TEST(ShellInsertedStyles, ZoomComponentSheetIsAdmitted) {
  auto f = Folders::make("inserted-styles");
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  json::value r = page_eval(f, R"js(
    // the component's code loads with the dialogs fetched ahead after the first screen
    const find = () => [...document.querySelectorAll('style')].find(s => s.textContent.includes('transform-component-module_wrapper'))
    const style = find() ?? await new Promise(resolve => {
      const watch = new MutationObserver(() => {
        const found = find()
        if (found) (watch.disconnect(), resolve(found))
      })
      watch.observe(document.head, { childList: true, subtree: true })
    })
    // any other inline text is refused, and a refused style gets no sheet
    const other = document.createElement('style')
    other.textContent = 'body { outline: 1px solid; }'
    document.head.append(other)
    await new Promise(r => setTimeout(r, 0))
    const refused = other.sheet === null
    other.remove()
    return { found: !!style, rules: style && style.sheet ? style.sheet.cssRules.length : 0, refused }
  )js");
  const auto& o = r.as_object();
  EXPECT_TRUE(o.at("found").as_bool()) << json::serialize(r);
  EXPECT_GT(o.at("rules").to_number<int64_t>(), 0) << json::serialize(r);
  EXPECT_TRUE(o.at("refused").as_bool()) << json::serialize(r);
}
