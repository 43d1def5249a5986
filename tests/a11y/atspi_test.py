#!/usr/bin/env python3
"""The real installer window read through the desktop's accessibility bus (AT-SPI), as a screen
reader reads it. Runs under a private session bus (dbus-run-session, which starts the AT-SPI bus
and registry on demand) and a private Xvfb display; the installer downloads from demo-server on
127.0.0.1. Usage: atspi_test.py <bin folder>. Prints one line per case; exits 1 on a failure."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../build/bin")
failures = []
focus_events = []


def check(case, ok, detail=""):
    print(("ok    " if ok else "FAIL  ") + case + ("" if ok else ": " + detail), flush=True)
    if not ok:
        failures.append(case)


def pump():
    ctx = GLib.MainContext.default()
    while ctx.iteration(False):
        pass


def wait_for(condition, seconds=30):
    """Runs the condition until it answers something true, serving bus events meanwhile."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        try:
            value = condition()
        except GLib.Error:
            value = None
        if value:
            return value
        GLib.MainContext.default().iteration(False)
        time.sleep(0.05)  # a poll interval, not a wait for something to happen
    return None


def children(obj):
    # A window that closes between the count and the fetch comes back as None: it is gone.
    found = (obj.get_child_at_index(i) for i in range(obj.get_child_count()))
    return [c for c in found if c is not None]


def role(obj):
    return obj.get_role_name()


def states(obj):
    return obj.get_state_set()


def find(window, role_name, name):
    for c in children(window):
        if role(c) == role_name and c.get_name() == name:
            return c
    return None


def click(obj):
    action = obj.get_action_iface()
    return action is not None and action.get_action_name(0) == "click" and action.do_action(0)


def app_windows(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app is not None and app.get_process_id() == pid:
            return children(app)
    return []


def window_named(pid, role_name, name=None):
    for w in app_windows(pid):
        if role(w) == role_name and (name is None or w.get_name() == name) and states(w).contains(
                Atspi.StateType.SHOWING):
            return w
    return None


def start_server(folder):
    server = subprocess.Popen([os.path.join(BIN, "demo-server"), "--package", os.path.join(BIN, "demo-package"),
                               "--records", os.path.join(folder, "records.jsonl"), "--rate", "400000"],
                              stdout=subprocess.PIPE, stderr=open(os.path.join(folder, "server.log"), "w"),
                              text=True)
    url = server.stdout.readline().strip()
    if not url.startswith("http://127.0.0.1:"):
        raise SystemExit("demo-server did not start: " + url)
    return server, url


def user_environment(root):
    env = dict(os.environ)
    for sub in ("home/.config", "home/.local/share", "home/.cache", "run", "appdata", "localappdata", "tmp"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    os.chmod(os.path.join(root, "run"), 0o700)
    env.update(HOME=root + "/home", XDG_CONFIG_HOME=root + "/home/.config",
               XDG_DATA_HOME=root + "/home/.local/share", XDG_CACHE_HOME=root + "/home/.cache",
               XDG_RUNTIME_DIR=root + "/run", APPDATA=root + "/appdata", LOCALAPPDATA=root + "/localappdata",
               TMPDIR=root + "/tmp")
    return env


def on_focus(event):
    if event.detail1 == 1:
        focus_events.append((role(event.source), event.source.get_name()))


def main():
    folder = tempfile.mkdtemp(prefix="scrivex-atspi-")
    server, url = start_server(folder)
    os.makedirs(folder + "/installer")
    installer = folder + "/installer/scrivex-installer"
    shutil.copy(os.path.join(BIN, "scrivex-installer"), installer)
    with open(folder + "/installer/OrvaneInstallerConfig.ini", "w") as ini:
        ini.write("[Install]\nDownloadUrl=%s/software/430\nAnalyticsUrl=%s/sa?project=pc\nIsCheckNet=false\n"
                  % (url, url))
    err = open(folder + "/installer.err", "w")
    child = subprocess.Popen([installer], env=user_environment(folder + "/user"), stdout=subprocess.DEVNULL,
                             stderr=err)
    listener = Atspi.EventListener.new(on_focus)
    listener.register("object:state-changed:focused")
    try:
        run_cases(child)
    finally:
        child.kill()
        child.wait()
        server.kill()
        server.wait()
    if failures:
        print(open(folder + "/installer.err").read()[-4000:])
    else:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


def run_cases(child):
    frame = wait_for(lambda: window_named(child.pid, "frame", "Scrivex"), 60)
    check("the window is a frame named Scrivex", frame is not None)
    if frame is None:
        return
    # Page 0.
    install = wait_for(lambda: find(frame, "push button", "立即安装"))
    check("立即安装 is a push button", install is not None)
    for name in ("自定义安装", "关闭", "最小化"):
        check("%s is a named push button" % name, find(frame, "push button", name) is not None,
              str([(role(c), c.get_name()) for c in children(frame)]))
    check("picture-only controls all have names", all(c.get_name() for c in children(frame)))

    # Tab: focus events on named controls.
    subprocess.run(["xdotool", "search", "--name", "^Scrivex$", "windowactivate", "--sync"], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    del focus_events[:]
    for _ in range(2):
        subprocess.run(["xdotool", "key", "Tab"], check=False)
    wait_for(lambda: len(focus_events) >= 2, 10)
    check("Tab is reported as focus events on named controls",
          len(focus_events) >= 2 and all(name for _, name in focus_events), str(focus_events))

    # The exit question: an alert carrying its text, with 是 and 否; 否 keeps the window.
    check("关闭 clicked through its action", click(find(frame, "push button", "关闭")))
    alert = wait_for(lambda: window_named(child.pid, "alert"))
    check("the exit question is an alert", alert is not None)
    if alert is not None:
        check("the alert carries the question", "您确定要退出安装吗？" in (alert.get_description() or ""),
              alert.get_description() or "")
        check("the alert is modal", states(alert).contains(Atspi.StateType.MODAL))
        yes, no = find(alert, "push button", "是"), find(alert, "push button", "否")
        check("the alert has the buttons 是 and 否", yes is not None and no is not None,
              str([(role(c), c.get_name()) for c in children(alert)]))
        if no is not None:
            click(no)
            check("否 closes the question", wait_for(lambda: window_named(child.pid, "alert") is None, 10) is not None)
    check("the window stays after 否", child.poll() is None)

    # Page 1: the folder box and the two shortcut check boxes.
    click(find(frame, "push button", "自定义安装"))
    edit = wait_for(lambda: next((c for c in children(frame) if role(c) == "entry"), None))
    check("the folder box is editable text", edit is not None and states(edit).contains(Atspi.StateType.EDITABLE))
    if edit is not None:
        text = edit.get_text_iface()
        folder_text = text.get_text(0, text.get_character_count())
        check("the folder box's text is the folder", folder_text.startswith("/") and "Scrivex" in folder_text,
              folder_text)
    for name in ("创建桌面快捷方式", "添加到快速启动栏"):
        box = find(frame, "check box", name)
        check("%s is a checked check box" % name, box is not None and states(box).contains(Atspi.StateType.CHECKED))
        if box is not None:
            click(box)
            check("%s unchecked through its action" % name,
                  wait_for(lambda: not box.get_state_set().contains(Atspi.StateType.CHECKED), 10))
            click(box)
            wait_for(lambda: box.get_state_set().contains(Atspi.StateType.CHECKED), 10)
    check("the first page's controls are gone from the tree", find(frame, "push button", "自定义安装") is None)
    click(find(frame, "push button", "返回"))
    install = wait_for(lambda: find(frame, "push button", "立即安装"))

    # The install: the progress page's text and a value that grows.
    check("立即安装 clicked through its action", install is not None and click(install))
    bar = wait_for(lambda: next((c for c in children(frame) if role(c) == "progress bar"), None))
    check("the progress page shows a progress bar", bar is not None)
    label = wait_for(lambda: next((c for c in children(frame) if role(c) == "label" and
                                   "正在安装中" in c.get_name()), None))
    check("the progress text is a label", label is not None)
    if bar is not None:
        value = bar.get_value_iface()
        first = value.get_current_value()
        grown = wait_for(lambda: value.get_current_value() > first, 120)
        check("the progress value grows", grown, "stayed at %s" % first)
    if label is not None:
        check("the progress text follows the value", wait_for(lambda: "%" in label.get_name() and not
                                                                label.get_name().startswith("正在安装中:0%"), 60),
              label.get_name())


if __name__ == "__main__":
    sys.exit(main())
