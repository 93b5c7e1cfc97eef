#!/usr/bin/env python3
"""The bridge's web page in headless chromium, driven over DevTools.

Runs the bridge rig (fake GRBL, fake camera), opens the page, reads and
drives it, and saves screenshots (idle, mid-job, wizard, dark) as PNG.
Usage: page_test.py RIG_BINARY SCREENSHOT_FOLDER
"""
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websocket

RIG, SHOTS = sys.argv[1], sys.argv[2]
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
HOSTILE = "<img src=x onerror=alert(1)>"
NO_BACKEND = "this build of the bridge can't use a camera — it needs 64-bit Linux"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, limit=15.0, step=0.1):
    end = time.time() + limit
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def start_in_session(command, **options):
    """A program in a session of its own, so that end() ends whatever it started too."""
    return subprocess.Popen(command, start_new_session=True, **options)


def end(process, grace=10):
    """SIGTERM to the program's process group, then SIGKILL to what is left of it."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(grace)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class Bridge:
    def __init__(self, folder, camera="fake", laser_mode="1", setup_done=False, line_ms=0):
        self.folder = folder
        self.port = free_port()
        self.raw_port = free_port()
        self.settings = os.path.join(folder, "config.json")
        self.grbl_log = os.path.join(folder, "grbl.log")
        open(self.grbl_log, "w").close()
        with open(self.settings, "w") as f:
            json.dump({"httpAddr": "127.0.0.1:%d" % self.port, "rawAddr": "127.0.0.1:%d" % self.raw_port,
                       "name": HOSTILE, "setupDone": setup_done}, f)
        env = dict(os.environ, MORV_RIG_CAMERA=camera, MORV_RIG_GRBL_LOG=self.grbl_log,
                   MORV_RIG_BANNER="Grbl 1.1h " + HOSTILE, MORV_RIG_LASER_MODE=laser_mode,
                   MORV_RIG_LINE_MS=str(line_ms))
        self.stderr = open(os.path.join(folder, "bridge.log"), "w")
        self.process = start_in_session([RIG, "-config", self.settings], env=env, stderr=self.stderr)
        check(wait_for(lambda: self.status().get("machine", {}).get("connected")), "the bridge attaches the fake laser")

    def url(self, host="127.0.0.1"):
        return "http://%s:%d/" % (host, self.port)

    def api(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url() + path.lstrip("/"), data=data, method=method)
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return json.loads(reply.read() or b"{}")
        except Exception:
            return {}

    def status(self):
        return self.api("GET", "/api/status")

    def laser_lines(self):
        with open(self.grbl_log) as f:
            return f.read().splitlines()

    def stop(self):
        end(self.process)
        self.stderr.close()


class Browser:
    def __init__(self, folder):
        self.port = free_port()
        self.process = start_in_session(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--remote-debugging-port=%d" % self.port, "--user-data-dir=" + os.path.join(folder, "profile"),
             "--window-size=800,1400", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        targets = wait_for(self.targets, 30)
        if not targets:
            end(self.process)
            raise RuntimeError("chromium offered no DevTools targets")
        page = [t for t in targets if t.get("type") == "page"][0]
        self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=30, suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Network.enable")
        self.call("Emulation.setDeviceMetricsOverride", width=800, height=1400, deviceScaleFactor=1, mobile=False)

    def targets(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/json" % self.port, timeout=2) as reply:
                return json.loads(reply.read())
        except Exception:
            return None

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def js(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s\n%s" % (expression, result["exceptionDetails"]))
        return result.get("result", {}).get("value")

    def until(self, expression, limit=15.0):
        return wait_for(lambda: self.js(expression), limit)

    def open(self, url):
        self.call("Page.navigate", url=url)
        # Alerts of the page are recorded, never shown.
        self.until("document.readyState === 'complete'")
        self.js("window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m));"
                # Commands in flight, so a test waits for the laser's answer
                # before the next (the bridge takes one command at a time).
                " window.__commands = 0; const plain = window.fetch;"
                " window.fetch = (url, options) => { const counted = String(url).includes('/api/command');"
                " if (counted) window.__commands++;"
                " return plain(url, options).finally(() => { if (counted) window.__commands--; }); }; true")

    def shot(self, name):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        path = os.path.join(SHOTS, name + ".png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        print("screenshot " + path, flush=True)

    def text(self, element_id):
        return self.js("document.getElementById(%s).textContent" % json.dumps(element_id))

    def shown(self, element_id):
        return self.js("getComputedStyle(document.getElementById(%s)).display !== 'none'" % json.dumps(element_id))

    def disabled(self, selector):
        return self.js("document.querySelector(%s).disabled" % json.dumps(selector))

    def click(self, selector):
        self.js("document.querySelector(%s).click(); true" % json.dumps(selector))

    def stop(self):
        try:
            self.ws.close()
        finally:
            end(self.process)


def job_text(lines):
    return "\n".join(lines) + "\n"


def test_main_page(folder, browser):
    bridge = Bridge(folder, line_ms=40)
    try:
        browser.open(bridge.url())
        # A new bridge opens its wizard; the page behind it is looked at first.
        check(browser.until("document.getElementById('wizard').style.display === 'flex'"),
              "the wizard opens by itself while setupDone is false")
        browser.shot("wizard")
        check(browser.text("wizardStep") == "Step 1 of 4" and browser.text("wizardTitle") == "Your laser",
              "the wizard starts at step 1, Your laser")
        browser.click("#wizardNext")
        check(browser.until("document.getElementById('wizardTitle').textContent === 'Camera'"), "step 2 is Camera")
        check(browser.until("document.querySelector('#wizardBody .preview img') &&"
                            " document.querySelector('#wizardBody .preview img').naturalWidth === 640"),
              "the camera step shows the live preview")
        browser.click("#wizardNext")
        check(browser.until("document.getElementById('wizardTitle').textContent === 'Name'"), "step 3 is Name")
        browser.js("const n = document.getElementById('wizardName'); n.value = '  Workshop laser  ';"
                   " n.dispatchEvent(new Event('input')); true")
        browser.click("#wizardNext")
        check(browser.until("document.getElementById('wizardTitle').textContent === 'Connect'"), "step 4 is Connect")
        check(browser.text("wizardNext") == "Finish", "the last step's button reads Finish")
        check(bridge.api("GET", "/api/config").get("name") == "Workshop laser", "the name step saved the trimmed name")
        browser.click("#wizardNext")
        check(browser.until("document.getElementById('wizard').style.display === 'none'"), "Finish closes the wizard")
        check(wait_for(lambda: bridge.status().get("bridge", {}).get("setupDone") is True), "Finish saved setupDone")
        check(bridge.api("GET", "/api/config").get("cameraDevice") == "/dev/video-fake",
              "the camera step saved the chosen camera")

        # Back to the hostile name and banner to see them shown as text.
        with open(bridge.settings) as f:
            settings = json.load(f)
        browser.open(bridge.url())
        images_before = browser.js("document.images.length")
        bridge.api("PUT", "/api/config", {"name": HOSTILE})
        check(browser.until("document.getElementById('title').textContent === %s" % json.dumps(HOSTILE)),
              "a hostile bridge name shows as text")
        check(browser.until("document.getElementById('stateText').textContent === 'Idle'"), "the state line reads Idle")
        check(browser.text("posX") == "0.00" and browser.text("posY") == "0.00", "X and Y show two decimals")
        port_line = browser.text("portLine")
        check(port_line == "%s at 115200 baud — Grbl 1.1h %s" % (settings["serialPort"], HOSTILE),
              "the port line: port, baud and banner (as text): " + port_line)
        facts = browser.text("factsLine")
        check(facts == "Bed 400 × 300 mm · power scale 0–1000 · max 6000 mm/min · no homing · laser mode on",
              "the facts line: " + facts)
        check(not browser.shown("laserModeWarning"), "no $32 warning in laser mode")
        check(browser.until("document.getElementById('cameraPicture').naturalWidth === 640"),
              "the camera card shows the picture")
        check(browser.text("cameraText") == "Fake Camera", "the camera card names the camera")
        check(browser.js("document.images.length") == images_before, "no element was added by hostile texts")
        check(browser.js("document.querySelectorAll('img[src=x]').length") == 0, "no hostile image in the page")
        browser.shot("idle")

        # A jog, then ✕.
        browser.click(".jog[data-axis=X][data-sign='1']")
        check(wait_for(lambda: "$J=G91G21X10F3000" in bridge.laser_lines()), "a right jog sends $J=G91G21X10F3000")
        browser.until("window.__commands === 0")
        browser.click("#jogCancel")
        check(wait_for(lambda: "$J=G91X0" in bridge.laser_lines()),
              "✕ sends $J=G91X0 (error strip: %r)" % browser.text("errors"))

        # Until ✕ is answered the link is busy and the bridge refuses a job.
        check(browser.until("window.__commands === 0"), "✕ is answered")

        # Run file: a hostile job name stays text; mid-job controls.
        lines = ["G21", "G90"] + ["G1X%dY%dF1000" % (i % 50, i % 30) for i in range(300)]
        browser.js("(() => { const dt = new DataTransfer();"
                   " dt.items.add(new File([%s], %s));"
                   " document.getElementById('jobFile').files = dt.files;"
                   " document.getElementById('runFile').click(); return true; })()"
                   % (json.dumps(job_text(lines)), json.dumps(HOSTILE + ".gcode")))
        check(wait_for(lambda: "G1X1Y1F1000" in bridge.laser_lines()),
              "Run file reaches the fake laser (error strip: %r)" % browser.text("errors"))
        check(browser.until("document.getElementById('jobLine').textContent.startsWith(%s)"
                            % json.dumps(HOSTILE + ".gcode: ")), "the job line names the job as text")
        check(browser.until("document.getElementById('runFile').disabled"), "Run file is disabled while a job runs")
        check(browser.disabled(".jog") and browser.disabled("#home") and browser.disabled("#unlock"),
              "arrows, Home and Unlock are disabled while busy")
        check(not browser.disabled("#stop") and not browser.disabled("#jogCancel"), "STOP and ✕ stay enabled")
        check(not browser.disabled("#pause") and browser.disabled("#resume"), "Pause only while running")
        check(browser.text("controllerLine") == "Running a job from the bridge — the device that sent it can disconnect.",
              "the controller line of a job")
        check(browser.js("document.images.length") == images_before, "the job name added no element")
        browser.shot("mid-job")
        browser.click("#stop")
        check(wait_for(lambda: (bridge.status().get("machine", {}).get("job") or {}).get("state") == "stopped"),
              "STOP stops the job")
        check(browser.until("!document.getElementById('runFile').disabled"), "Run file is enabled again after the stop")

        # A raw-port client in control.
        raw = socket.create_connection(("127.0.0.1", bridge.raw_port))
        raw.sendall(b"G90\n")
        check(browser.until("document.getElementById('runFile').disabled"), "Run file disabled while a raw client controls")
        check(browser.disabled(".jog") and browser.disabled("#home") and browser.disabled("#unlock"),
              "arrows, Home and Unlock disabled while a raw client controls")
        check(not browser.disabled("#stop"), "STOP stays enabled beside a raw client")
        check(browser.text("controllerLine").startswith("Another program (LightBurn, or Morv in direct mode)"),
              "the passthrough warning shows")
        raw.close()

        # Hide is kept across a reload.
        browser.click("#cameraToggle")
        check(browser.text("cameraToggle") == "Show" and not browser.shown("cameraPicture"), "Hide drops the picture")
        browser.open(bridge.url())
        check(browser.until("!document.getElementById('cameraCard').hidden"), "the camera card shows after a reload")
        check(browser.text("cameraToggle") == "Show" and not browser.shown("cameraPicture"),
              "Hide is kept across a reload")
        browser.click("#cameraToggle")
        check(browser.until("document.getElementById('cameraPicture').naturalWidth === 640"), "Show opens the stream again")

        # Dark colours.
        browser.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": "dark"}])
        time.sleep(0.3)
        background = browser.js("getComputedStyle(document.body).backgroundColor")
        check(background == "rgb(20, 22, 25)", "dark colours follow the system setting: " + background)
        browser.shot("dark")
        browser.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": "light"}])

        # localhost works as well as 127.0.0.1.
        browser.open(bridge.url("localhost"))
        check(browser.until("document.getElementById('stateText').textContent === 'Idle'"), "the page works at localhost")
        check(browser.js("window.__alerts.length") == 0, "no alert ran")

        # A page of another site that posts a job: refused, and the laser gets nothing.
        check_other_site(browser, bridge)
    finally:
        bridge.stop()


def check_other_site(browser, bridge):
    attack = ("<!doctype html><script>fetch('http://127.0.0.1:%d/api/job?name=evil', {method: 'POST', mode: 'no-cors',"
              " body: 'G1X10F100\\n'}).catch(() => {}); </script>" % bridge.port).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(attack)

        def log_message(self, *args):
            pass

    # Threaded: chromium holds a preconnected socket open without a request,
    # which would keep a one-at-a-time server from shutting down for a minute.
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    before = len(bridge.laser_lines())
    browser.events.clear()
    browser.open("http://127.0.0.1:%d/" % server.server_address[1])

    def job_status():
        browser.js("1")  # collects the events that came meanwhile
        for event in browser.events:
            if event.get("method") == "Network.responseReceived":
                response = event["params"]["response"]
                if "/api/job" in response["url"]:
                    return response["status"]
        return None

    status = wait_for(job_status, 10)
    check(status == 403, "another site's fetch-POST of /api/job gets 403 (got %s)" % status)
    time.sleep(0.5)
    check(len(bridge.laser_lines()) == before and "G1X10F100" not in bridge.laser_lines(),
          "the laser received nothing from the other site")
    server.shutdown()


def test_laser_mode_off_and_no_backend(folder, browser):
    bridge = Bridge(folder, camera="none", laser_mode="0", setup_done=True)
    try:
        browser.open(bridge.url())
        check(browser.until("!document.getElementById('laserModeWarning').hidden"), "laser mode off shows the $32 warning")
        check(browser.text("laserModeWarning") ==
              "Laser mode is OFF ($32=0): GRBL keeps the laser on during travel moves. Send $32=1.", "the $32 warning text")
        check(browser.until("!document.getElementById('cameraCard').hidden"), "a bridge without a backend shows the card")
        check(browser.text("cameraText") == NO_BACKEND, "the card shows the no-backend sentence")
        check(not browser.shown("cameraPicture") and not browser.shown("cameraToggle"), "without picture or button")
        check(browser.js("document.getElementById('wizard').style.display") != "flex",
              "no wizard once set-up is done")
        browser.click("#openWizard")
        check(browser.until("document.getElementById('wizard').style.display === 'flex'"), "Set-up wizard opens it")
        browser.click("#wizardNext")
        check(browser.until("document.getElementById('wizardTitle').textContent === 'Camera'"), "on to the camera step")
        check(browser.until("document.getElementById('wizardBody').textContent === %s"
                            % json.dumps(NO_BACKEND[0].upper() + NO_BACKEND[1:] + ".")),
              "the camera step shows the sentence with a capital and a full stop")
        browser.shot("no-backend-wizard")
        # No camera listed: Next keeps the saved choice, empty (find one later) included.
        for saved in ("", "off"):
            if saved:
                bridge.api("POST", "/api/setup", {"cameraDevice": saved})
                browser.click("#wizardLater")
                browser.click("#openWizard")
                check(browser.until("document.getElementById('wizardTitle').textContent === 'Your laser'"),
                      "the wizard opens again at step 1")
                browser.click("#wizardNext")
                check(browser.until("document.getElementById('wizardTitle').textContent === 'Camera'"),
                      "on to the camera step again")
            browser.click("#wizardNext")
            check(browser.until("document.getElementById('wizardTitle').textContent === 'Name'"),
                  "Next on the camera step goes on with no camera listed")
            device = bridge.api("GET", "/api/config").get("cameraDevice")
            check(device == saved, "the camera step kept the saved choice %r (got %r)" % (saved, device))
    finally:
        bridge.stop()


def main():
    os.makedirs(SHOTS, exist_ok=True)
    if os.geteuid() != 0:
        print("note: not root; chromium runs with --no-sandbox all the same")
    with tempfile.TemporaryDirectory(prefix="morv-web-") as folder:
        browser = Browser(folder)
        try:
            for test in (test_main_page, test_laser_mode_off_and_no_backend):
                sub = os.path.join(folder, test.__name__)
                os.makedirs(sub)
                try:
                    test(sub, browser)
                except Exception as error:  # a broken step fails the test, with its reason
                    check(False, "%s: %r" % (test.__name__, error))
        finally:
            browser.stop()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
