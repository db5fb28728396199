# The cutscene screen test's game: the engine's own movie channel on the
# platform's hardware player. A still scene, then the clip as a cutscene played
# to its end, the scene again, then the clip once more for the test to end with
# a click; the test and the game meet through files in $RENHOST_CUTSCENE_SIGNALS.
define config.screen_width = 1280
define config.screen_height = 720
define config.window_title = "cutscene check"
define config.hw_video = True

init python:
    import os
    SIGNALS = os.environ["RENHOST_CUTSCENE_SIGNALS"]

    def signal(name, text=""):
        with open(os.path.join(SIGNALS, name), "w") as f:
            f.write(text)

    def signalled(name):
        return os.path.exists(os.path.join(SIGNALS, name))

    def wait_signal(name):
        while not signalled(name):
            renpy.pause(0.05, hard=True)

label main_menu:
    return

label start:
    scene expression Solid("#2e8b57")
    $ renpy.pause(0.2, hard=True)
    $ signal("scene")
    $ wait_signal("play")
    $ clicked = renpy.movie_cutscene("clip.mp4")
    $ signal("ended", str(clicked))
    $ wait_signal("play-again")
    $ clicked = renpy.movie_cutscene("clip.mp4")
    $ signal("ended-again", str(clicked))
    $ wait_signal("quit")
    $ renpy.quit()
