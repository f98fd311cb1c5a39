"""quelto view: frames shown in a web browser, from a recording or live from a sensor."""

import asyncio

import click

from quelto.errors import UserError
from quelto.recording import Recording


@click.command(short_help="Shows frames in a web browser, from a recording or live.")
@click.option("--file", "recording", type=click.Path(), help="A .qlto recording to play.")
@click.option("--config", type=click.Path(), help="A client configuration (JSON): frames live from its sensor.")
@click.option("--host", default="127.0.0.1", show_default=True,
              help="The address to serve on. Anything but loopback shows the sensor's data to other machines.")
@click.option("--port", type=click.IntRange(0, 65535), default=8765, show_default=True,
              help="The port to serve on; 0 picks a free one.")
@click.option("--max-viewers", type=click.IntRange(min=1), default=8, show_default=True,
              help="The most browsers served at once; more are turned away until one leaves.")
@click.option("--no-start", is_flag=True, help="Live: only watch the stream, without commanding PointCloud.")
def view(recording, config, host, port, max_viewers, no_start):
    """Serves a point-cloud viewer on HOST:PORT and prints its URL: the frames of a recording (--file), with
    play, pause, step, speed and a time slider, or live frames from the sensor of a client configuration
    (--config), which is commanded to PointCloud with the scan settings it runs unless --no-start. Runs
    until Ctrl-C."""
    from quelto.view import page_files  # the server's modules load only for this command
    from quelto.view.server import ViewServer

    if (recording is None) == (config is None):
        raise click.UsageError("give either --file RECORDING or --config FILE")
    missing = page_files.missing_libraries()
    if missing:
        raise UserError(f"the page's libraries are not installed ({', '.join(missing)}): run scripts/setup-deps")
    if recording is not None:
        from quelto.view.recording_player import RecordingPlayer

        source, what = RecordingPlayer(Recording(recording, keep_invalid_points=False)), recording
    else:
        import quelto_api

        from quelto.view.live_source import LiveSource

        try:
            quelto_api.init_quelto_logging()  # the client's warnings and summaries on standard error (QUELTO_LOG)
        except RuntimeError:
            pass  # set up once per process, and the program running this command has done so already
        source, what = LiveSource(config, command_point_cloud=not no_start), f"the sensor of {config}"

    def report(text):
        click.echo(f"quelto view: {text}", err=True)

    server = ViewServer(source, host, port, max_viewers, report)

    def listening(url):
        click.echo(f"quelto view: {what} at {url} (Ctrl-C to stop)")
        if not server.loopback_only:
            report(f"serving on {host}: whoever reaches this port sees the frames")

    try:
        asyncio.run(server.run(listening))
    except OSError as error:
        raise UserError(f"cannot serve on {host}:{port}: {error.strerror or error}") from None
    except UserError as error:
        error.ctx = click.get_current_context()  # raised on the live client's thread, outside this context
        raise
    click.echo("quelto view: stopped")
