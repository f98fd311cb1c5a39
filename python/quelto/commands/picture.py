"""quelto picture: one frame of a recording drawn to a PNG file."""

import click

from quelto.errors import UserError
from quelto.output import complete_file
from quelto.recording import FrameRange, Recording


@click.command(short_help="Draws a frame to a PNG picture.")
@click.argument("recording", type=click.Path())
@click.option("--frame", "position", type=click.IntRange(min=0), default=0, show_default=True,
              help="The frame's position in the recording (0 is the first).")
@click.option("-o", "--output", required=True, type=click.Path(), help="The PNG file to write.")
@click.option("--overwrite", is_flag=True, help="Replace OUTPUT if it exists (never RECORDING itself).")
def picture(recording, position, output, overwrite):
    """Draws a frame of RECORDING: a bird's-eye view and a side view coloured by height, and the range
    image (azimuth by elevation) coloured by range and by radial velocity, 1600 x 1000 pixels."""
    from quelto import plot  # matplotlib loads only for pictures

    source = Recording(recording, keep_invalid_points=True)
    chosen = next((frame for _, frame in source.frames(FrameRange(position, position + 1))), None)
    if chosen is None:
        raise UserError(f"{recording} holds no frames")
    with complete_file(output, overwrite, inputs=[recording]) as file:  # refused before the drawing, if it is
        plot.frame(chosen).savefig(file, format="png")
    click.echo(f"drew frame {position} (index {chosen.frame_index}) to {output}")
