#!/usr/bin/python3
"""A headless Chromium driven by selenium, run inside a lab namespace by the
web page tests (mgmt_fixtures.Browser): one JSON command a line on its
input, one JSON answer a line on its output.

Commands: get URL; fill FIELDS (name: value; selects by value, radio
buttons by value); click NAME (a button); frame NAME / top; text; title;
value NAME; attr CSS NAME; shot PATH; errors (the browser's error lines
since the last call); wait_text PART SECONDS; wait_title PART SECONDS.
"""
import json
import os
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select


def browser(profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-size=1100,1400",
              f"--user-data-dir={profile}"):
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)


def element(d, name):
    found = d.find_elements(By.NAME, name)
    if not found:
        raise RuntimeError(f"no element named {name}")
    return found


def fill(d, fields):
    for name, value in fields.items():
        els = element(d, name)
        e = els[0]
        if e.tag_name == "select":
            Select(e).select_by_value(value)
        elif e.get_attribute("type") == "radio":
            [r for r in els if r.get_attribute("value") == value][0].click()
        else:
            e.clear()
            e.send_keys(value)


def wait(pred, seconds):
    deadline = time.monotonic() + seconds
    while True:
        try:
            if pred():
                return True
        except Exception:  # a page in the middle of loading
            pass
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


def run(d, cmd):
    op = cmd["op"]
    if op == "get":
        d.get(cmd["url"])
        return {}
    if op == "fill":
        fill(d, cmd["fields"])
        return {}
    if op == "click":
        element(d, cmd["name"])[0].click()
        return {}
    if op == "frame":
        d.switch_to.frame(cmd["name"])
        return {}
    if op == "top":
        d.switch_to.default_content()
        return {}
    if op == "text":
        return {"text": d.find_element(By.TAG_NAME, "body").text}
    if op == "title":
        return {"title": d.execute_script("return document.title")}
    if op == "value":
        return {"value": element(d, cmd["name"])[0].get_attribute("value")}
    if op == "attr":
        return {"value": d.find_element(By.CSS_SELECTOR, cmd["css"]).get_attribute(cmd["name"])}
    if op == "shot":
        return {"saved": d.save_screenshot(cmd["path"])}
    if op == "errors":
        return {"errors": [e["message"] for e in d.get_log("browser") if e["level"] == "SEVERE"]}
    if op == "wait_text":
        ok = wait(lambda: cmd["part"] in d.find_element(By.TAG_NAME, "body").text, cmd["seconds"])
        return {"found": ok}
    if op == "wait_title":
        return {"found": wait(lambda: cmd["part"] in d.execute_script("return document.title"),
                              cmd["seconds"])}
    raise RuntimeError(f"unknown command {op}")


def main():
    with tempfile.TemporaryDirectory(prefix="aom-chromium-") as profile:
        d = browser(profile)
        d.set_page_load_timeout(60)
        print(json.dumps({"ok": True, "ready": True}), flush=True)
        try:
            for line in sys.stdin:
                try:
                    answer = {"ok": True, **run(d, json.loads(line))}
                except Exception as e:  # the test reads the failure
                    answer = {"ok": False, "error": f"{type(e).__name__}: {e}"}
                print(json.dumps(answer), flush=True)
        finally:
            d.quit()


if __name__ == "__main__":
    main()
