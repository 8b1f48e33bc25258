import type { ComponentProps } from 'svelte';
import type PlayerPreview3D from '../../components/PlayerPreview3D.svelte';

// What a test hands the preview: the component's own inputs.
export type PreviewProps = ComponentProps<typeof PlayerPreview3D>;
