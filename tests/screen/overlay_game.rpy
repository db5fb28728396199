# The overlay screen test's game: a still scene, then the movie overlay made
# through the bridge and kept turning by periodic, then the same still scene;
# the test and the game meet through files in $RENHOST_OVERLAY_SIGNALS.
define config.screen_width = 1280
define config.screen_height = 720
define config.window_title = "overlay check"

init python:
    import os
    SIGNALS = os.environ["RENHOST_OVERLAY_SIGNALS"]

    def signal(name):
        open(os.path.join(SIGNALS, name), "w").close()

    def signalled(name):
        return os.path.exists(os.path.join(SIGNALS, name))

    # Waits in the engine's own interactions, so its events keep being pumped.
    def wait_signal(name):
        while not signalled(name):
            renpy.pause(0.05, hard=True)

label main_menu:
    return

label start:
    scene expression Solid("#2e8b57")
    show expression Text("OVERLAY CHECK", size=96, color="#ffd700") as banner at truecenter
    $ renpy.pause(0.2, hard=True)
    $ signal("scene")
    $ wait_signal("play")
    python:
        from pyobjus import autoclass
        vp = autoclass("VideoPlayer").alloc().initWithFile_(os.environ["RENHOST_OVERLAY_CLIP"].encode("utf-8"))
        signal("playing")
        while vp.isPlaying() and not signalled("stop"):
            vp.periodic()
            renpy.pause(0.02, hard=True)
        if vp.isPlaying():
            vp.stop()
        signal("stopped")
    $ wait_signal("change")
    scene expression Solid("#8b2e6b")
    $ renpy.pause(0.2, hard=True)
    $ signal("changed")
    $ wait_signal("quit")
    $ renpy.quit()
