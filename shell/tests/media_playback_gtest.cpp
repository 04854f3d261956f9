// A sound and a film received as files play in the real program: its engine's player cannot
// read the program's own file scheme, so the page must hand it what it can read.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Describes each player for the steps below: start of the source, how much is loaded, network
// state and error code, or null when there is no error.
const char* kShown = "return [...document.querySelectorAll('audio, video')].map(m => [m.tagName, m.currentSrc.slice(0, 40), "
                     "m.readyState, m.networkState, m.error?.code ?? null])";

TEST(MediaPlayback, AReceivedSoundAndFilmPlay) {
  auto f = Folders::make("media-playback");
  const fs::path tone = f.root / "tone.ogg", film = f.root / "film.mp4";
  // One second at 160x120 without sound; the length and the width come back in the checks below.
  // The quotes keep a folder name with spaces in one piece. ffmpeg must be installed, or the test
  // stops at the next line.
  const std::string make_film = "ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 "
                                "-pix_fmt yuv420p '" + film.string() + "'";
  ASSERT_EQ(std::system(make_film.c_str()), 0);
  // a voice message as recorders make them: Opus in Ogg
  const std::string make_tone = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=4 -c:a libopus '" +
                                tone.string() + "'";
  ASSERT_EQ(std::system(make_tone.c_str()), 0);

  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  // The paths are put into the script through json::serialize, which quotes and escapes them as
  // string literals that JavaScript can read.
  page_step(f, "the files as device messages", std::string(kPageRpc) + R"js(
    const acc = (await rpc('get_all_account_ids', []))[0];
    await rpc('set_config', [acc, 'configured_addr', 'alice@example.org']);
    await rpc('add_device_message', [acc, 'tone', { viewtype: 'Voice', file: )js" + json::serialize(json::value(tone.string())) + R"js(, filename: 'tone.ogg' }]);
    await rpc('add_device_message', [acc, 'film', { viewtype: 'Video', file: )js" + json::serialize(json::value(film.string())) + R"js(, filename: 'film.mp4' }]);
    return true;
  )js", "return document.body.innerText.slice(0, 300)");
  // The test took the page's channels; a reload gives them back and shows the main screen.
  ASSERT_TRUE(control(f, json::object{{"op", "reload"}}).as_object().contains("ok"));
  // Two pages are expected, the first load and the one after the reload. The second condition ends
  // the wait early if the program has exited.
  ASSERT_TRUE(eventually([&] { return pages_ready(f) >= 2 || !p.running(); }));

  auto at = page_step(f, "find the chat", std::string(kPageUntil) + R"js(
    const item = () => [...document.querySelectorAll('.chat-list-item')].find(e => e.textContent.includes('Device Messages'));
    await until(() => item(), () => document.body.innerText.slice(0, 300));
    return centre(item());
  )js", "return document.body.innerText.slice(0, 300)");
  // The page only reports where the entry's centre is; the click itself is sent to the view at
  // that point instead of being raised by the script.
  view_click(f, "main", int(at.at(0).to_number<int64_t>()), int(at.at(1).to_number<int64_t>()));

  // Both players know their length: the engine has read the files.
  auto media = page_step(f, "the players loaded", std::string(kPageUntil) + R"js(
    const players = () => [...document.querySelectorAll('[data-testid="attachment-audio"], [data-testid="attachment-video"]')];
    await until(() => players().length === 2 && players().every(m => m.readyState >= 1), () => JSON.stringify(
      players().map(m => [m.tagName, m.currentSrc.slice(0, 40), m.readyState, m.networkState, m.error?.code ?? null])));
    // counted as there in full, the sound's controls show its length rather than spin
    const sound = players()[0];
    await until(() => sound.readyState === 4, () => String(sound.readyState));
    // the film's size: on a loaded machine it was seen to come after its length
    const film = players()[1];
    await until(() => film.videoWidth > 0, () => [film.readyState, film.videoWidth].join());
    return players().map(m => [m.tagName, Math.round(m.duration), m.videoWidth ?? null]);
  )js", kShown);
  // readyState 1 means that length and size are known, 4 that enough is loaded to play through.
  // Rounding absorbs the small differences encoders leave in the length. An audio element has no
  // videoWidth, hence the null.
  EXPECT_EQ(json::serialize(media), R"([["AUDIO",4,null],["VIDEO",1,160]])");

  // A click on play: the sound plays to its end.
  auto played = page_step(f, "the sound played", std::string(kPageUntil) + R"js(
    const audio = document.querySelector('[data-testid="attachment-audio"]');
    audio.muted = true;
    await audio.play();
    await until(() => audio.ended, () => String(audio.currentTime));
    return audio.ended;
  )js", kShown);
  // The script mutes the player before it calls play(), as browsers commonly hold back audible
  // playback that no user action started. play() rejects if it is refused, and ended turns true
  // only after the four seconds have run.
  EXPECT_EQ(played, json::value(true));

  ASSERT_TRUE(control(f, json::object{{"op", "painted"}}).as_object().contains("ok"));
  EXPECT_FALSE(screenshot("media-playback-light").empty());

  // The film from the chat's media, over the whole window: it starts by itself.
  auto click_at = [&](const std::string& what, const std::string& find) {
    auto at = page_step(f, what, std::string(kPageUntil) + "const el = () => " + find + ";\n"
                                 "await until(() => el(), () => document.body.innerText.slice(0, 300));\n"
                                 "return centre(el());", "return document.body.innerText.slice(0, 300)");
    view_click(f, "main", int(at.at(0).to_number<int64_t>()), int(at.at(1).to_number<int64_t>()));
  };
  // The order matters: each click opens what the next one looks for, first the chat's media, then
  // the tab with the films, then the tile. The second argument is JavaScript source that is run
  // again on every poll, so the element may appear late, but the text has to be a single
  // expression.
  click_at("the media button", "document.querySelector('[aria-label=\"Apps & Media\"]')");
  click_at("the films", "document.querySelector('[data-testid=\"gallery-tab-video\"]')");
  click_at("the film's tile", "document.querySelector('[data-testid=\"gallery-video\"]')");
  // Nothing here calls play(), so a time above 0 shows that the film started by itself. It is
  // paused once the check is met, as it lasts only a second.
  auto viewer = page_step(f, "the film playing", std::string(kPageUntil) + R"js(
    const film = () => document.querySelector('[data-testid="fullscreen-media-video"]');
    // its size as well as its time: on a loaded machine the time was seen moving on while the
    // size still read 0
    await until(() => film() && film().currentTime > 0 && film().videoWidth > 0,
                () => film() ? [film().readyState, film().paused, film().videoWidth].join() : 'none');
    film().pause();
    return film().videoWidth;
  )js", kShown);
  EXPECT_EQ(viewer, json::value(160));
  // Closes the viewer that covers the window, so that the next click reaches the tabs behind it.
  view_key(f, "main", "Escape");

  // The sound's tile among the chat's media tells its length before it is played.
  click_at("the sounds", "document.querySelector('[data-testid=\"gallery-tab-audio\"]')");
  // This player is never started. Before its metadata is read the duration is NaN, and NaN > 0 is
  // false, so the wait goes on until the real length is there.
  auto tile = page_step(f, "the sound's length", std::string(kPageUntil) + R"js(
    const sound = () => document.querySelector('[data-testid="gallery-audio"] audio');
    await until(() => sound() && sound().duration > 0, () => sound() ? [sound().readyState, sound().duration].join() : 'none');
    return Math.round(sound().duration);
  )js", kShown);
  EXPECT_EQ(tile, json::value(4));
  EXPECT_FALSE(screenshot_dark(f, "media-playback-dark").empty());
  p.signal(SIGTERM);
  // After SIGTERM the program has to end by itself with code 0; being killed by the signal would
  // not count.
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
