"""The viewer's page in a real browser (Debian's chromium, headless, through chromedriver): against a
recording of the software sensor's room, the sensor moving, it loads, its frame counter advances, switching
the colour mode (to height, then to the moving points) changes the picture, and the canvas is not blank;
frames that give no estimate of the sensor's velocity show grey in the motion modes, and the legend says
why; live, a power-cycled sensor is told silent, then restarted, and its frames come back. The screenshots are kept (VIEWER_ARTEFACTS, build/viewer under ctest) for a person to look at."""

import importlib.util
import io
import os
import pathlib
import signal

import matplotlib.image
import numpy as np
import pytest

CHROMIUM, CHROMEDRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"
# The browser, its driver and Selenium come with `scripts/setup-deps --all`. Without them the page goes
# untested, said as a skip, unless QUELTO_REQUIRE_BROWSER is set (scripts/test --all, as CI runs it).
if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER) and importlib.util.find_spec("selenium")):
    if os.environ.get("QUELTO_REQUIRE_BROWSER"):
        raise RuntimeError(f"the viewer's browser test needs {CHROMIUM}, {CHROMEDRIVER} and Selenium")
    pytest.skip("no headless browser here (scripts/setup-deps --all installs one)", allow_module_level=True)

from selenium import webdriver  # noqa: E402 (only once the browser is known to be there)
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

import quelto_api as q  # noqa: E402
from conftest import free_udp_port, loopback_config, write_loopback_config  # noqa: E402

# Every wait on the browser has its own time limit (WAIT_S), and ctest one for the whole test: a browser
# slowed down by a busy machine is not taken for a hang.
pytestmark = pytest.mark.browser
BACKGROUND = np.array([0x14, 0x16, 0x1A]) / 255
WAIT_S = 30


@pytest.fixture
def room_recording(tmp_path, software_sensor):
    """Twelve frames of the software sensor's room, the sensor moving 2 m/s forward, recorded by a client."""
    port = free_udp_port()
    control = software_sensor("--state", "PointCloud", "--fps", "20", "--push-to", f"127.0.0.1:{port}",
                              "--data-port", str(port), "--ego-velocity", "2,0,0")
    path = tmp_path / "room.qlto"
    with q.StelorClient(loopback_config(port, control)) as client, \
            q.QueltoRecorder(str(path), timestamp_filename=False) as recorder:
        for frame in client:
            recorder.record_frame(frame)
            if recorder.frames_recorded == 12:
                break
    return path


@pytest.fixture
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # Software WebGL: the machines that run the tests have no GPU.
    for argument in ("--headless=new", "--no-sandbox", "--window-size=1200,800", "--use-angle=swiftshader",
                     "--enable-unsafe-swiftshader", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    # The browser is no Python process: a sanitizer runtime preloaded for the module must not reach it.
    environment = {name: value for name, value in os.environ.items() if name not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER, env=environment), options=options)
    yield driver
    driver.quit()


@pytest.fixture
def artefacts(tmp_path):
    folder = pathlib.Path(os.environ.get("VIEWER_ARTEFACTS", tmp_path))
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def panel_value(driver, name):
    """The text of a row of the side panel, or None before it is shown (read at once: rows are redrawn)."""
    return driver.execute_script(
        'return document.querySelector(`tr[data-name="${arguments[0]}"] td`)?.textContent ?? null', name)


def canvas_picture(driver):
    """The canvas as an (H, W, 3) array of 0..1 values, and its PNG."""
    png = driver.find_element(By.ID, "view").screenshot_as_png
    return matplotlib.image.imread(io.BytesIO(png), format="png")[..., :3], png


def choose_colour(driver, mode):
    """Picks a colour mode in the page's control panel, as a person choosing from its list does."""
    driver.execute_script(
        """const select = [...document.querySelectorAll(".lil-controller")]
             .find((controller) => controller.querySelector(".lil-name").textContent === "colour by")
             .querySelector("select");
           select.selectedIndex = [...select.options].findIndex((option) => option.textContent === arguments[0]);
           select.dispatchEvent(new Event("change"));""", mode)


def test_the_page_shows_the_room_and_follows_the_controls(room_recording, view_server, browser, artefacts):
    url = view_server("--file", room_recording)
    browser.get(url)
    wait = WebDriverWait(browser, WAIT_S)
    first_index = wait.until(lambda driver: panel_value(driver, "Frame index"), "no frame shown")
    wait.until(lambda driver: panel_value(driver, "Frame index") not in (None, first_index), "frames do not advance")
    assert browser.find_element(By.ID, "source").text == "file: room.qlto"
    assert panel_value(browser, "Device") == "SIM-SW" and panel_value(browser, "SDL state") == "PointCloud"
    assert int(panel_value(browser, "Valid points")) > 1000
    assert panel_value(browser, "Comms") == "\u2014"  # a recording keeps no comms verdict
    assert not browser.find_element(By.ID, "sensor-notice").is_displayed()  # nor anything about the sensor now
    velocity = panel_value(browser, "Sensor velocity")
    assert velocity.startswith("(") and velocity.endswith(") m/s")
    assert [float(v) for v in velocity[1:-5].split(", ")] == pytest.approx([2, 0, 0], abs=0.05)
    assert int(panel_value(browser, "Moving points")) > 100

    browser.find_element(By.ID, "play").click()
    wait.until(lambda driver: driver.find_element(By.ID, "play").get_attribute("aria-label") == "Play", "no pause")
    browser.execute_script("""const slider = document.getElementById("position");
                              slider.value = "2";
                              slider.dispatchEvent(new Event("input"));""")
    wait.until(lambda driver: panel_value(driver, "Frame") == "3 / 12", "no seek")
    browser.find_element(By.ID, "step-forward").click()
    wait.until(lambda driver: panel_value(driver, "Frame") == "4 / 12", "no step")

    wait.until(lambda driver: driver.find_element(By.ID, "legend-title").text == "Colour: radial velocity",
               "no legend")
    by_velocity, velocity_png = canvas_picture(browser)
    choose_colour(browser, "height")
    wait.until(lambda driver: driver.find_element(By.ID, "legend-title").text == "Colour: height", "no switch")
    by_height, height_png = wait.until(lambda driver: _changed_picture(driver, by_velocity), "the picture stays")
    choose_colour(browser, "moving")
    wait.until(lambda driver: driver.find_element(By.ID, "legend-title").text == "Colour: moving", "no switch")
    by_motion, motion_png = wait.until(lambda driver: _changed_picture(driver, by_height), "the picture stays")
    legend = [browser.find_element(By.ID, name).text for name in ("legend-low", "legend-high")]
    assert legend == ["static", "moving"]
    (artefacts / "viewer-radial-velocity.png").write_bytes(velocity_png)
    (artefacts / "viewer-height.png").write_bytes(height_png)
    (artefacts / "viewer-moving.png").write_bytes(motion_png)
    browser.save_screenshot(str(artefacts / "viewer-page.png"))

    for picture in (by_velocity, by_height, by_motion):
        drawn = np.abs(picture - BACKGROUND).max(axis=2) > 0.05
        assert drawn.mean() > 0.01  # points, grid and field of view, not an empty canvas
    colours = {tuple(pixel) for pixel in (by_height * 255).astype(int).reshape(-1, 3)[::7]}
    assert len(colours) > 50


def _changed_picture(driver, before):
    """The canvas once the picture differs from before in at least 1% of its pixels, else None."""
    picture, png = canvas_picture(driver)
    changed = np.abs(picture - before).max(axis=2) > 0.1
    return (picture, png) if changed.mean() > 0.01 else None


def test_a_frame_without_a_velocity_estimate_shows_grey_in_the_motion_modes(recording, view_server, browser):
    url = view_server("--file", recording)  # generated frames whose Doppler no sensor motion explains
    browser.get(url)
    wait = WebDriverWait(browser, WAIT_S)
    wait.until(lambda driver: panel_value(driver, "Sensor velocity") == "no estimate", "no panel")
    assert panel_value(browser, "Moving points") is None
    choose_colour(browser, "moving")
    wait.until(lambda driver: driver.find_element(By.ID, "legend-title").text == "Colour: moving", "no switch")
    note = browser.find_element(By.ID, "legend-note").text
    assert "no estimate of the sensor's velocity" in note
    assert [browser.find_element(By.ID, name).text for name in ("legend-low", "legend-high")] == ["", ""]


def notice(driver):
    """The notice above the panel, or None while it is hidden."""
    shown = driver.find_element(By.ID, "sensor-notice")
    return shown.text if shown.is_displayed() else None


def test_a_live_page_tells_a_power_cycled_sensor_silent_then_restarted(tmp_path, software_sensor, view_server,
                                                                       browser):
    port = free_udp_port()
    control = software_sensor("--data-port", str(port), "--power-off-seconds", "2.5")
    config = write_loopback_config(tmp_path / "loopback.json", port, control, session={"silence_frames": 3})
    browser.get(view_server("--config", config, stop_signal=signal.SIGTERM))
    wait = WebDriverWait(browser, WAIT_S)
    wait.until(lambda driver: panel_value(driver, "SDL state") == "PointCloud", "no frame shown")
    assert notice(browser) is None
    software_sensor.power_cycle()
    wait.until(lambda driver: (notice(driver) or "").startswith("sensor silent for "), "not told silent")
    before = panel_value(browser, "Frame index")
    wait.until(lambda driver: notice(driver) == "sensor restarted", "not told restarted")
    wait.until(lambda driver: panel_value(driver, "Frame index") != before, "frames do not come back")
    wait.until(lambda driver: notice(driver) is None, "the notice stays")  # 5 s after the sensor's return
